/*
 * Turns mouse, key and wheel input into positions and paints the groove and thumb. A press or drag
 * goes through JumpTarget, which picks the bar's formula or the default and clamps the result,
 * then through ChangeTo, where the veto is asked and changed is emitted. Keys, wheel and
 * setPosition keep the value in range first and meet at the same ChangeTo. setRange alone moves
 * the position without it, so no veto can hold a position outside the range.
 */
#include "platform/widgets/track_bar.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include "platform/core/numbers.h"

namespace vz {

TrackBar::TrackBar(QWidget* parent) : QWidget(parent) {
  setFocusPolicy(Qt::StrongFocus);
  setMinimumHeight(18);
}

int TrackBar::Clamp(int value) const { return value < min_ ? min_ : (value > max_ ? max_ : value); }

void TrackBar::setRange(int min, int max) {
  // An inverted range collapses to min: setRange(20, 5) gives 20..20.
  if (max < min) max = min;
  min_ = min;
  max_ = max;
  const int clamped = Clamp(position_);
  if (clamped != position_) {
    // A clamp cannot be refused: the position must stay inside the range.
    position_ = clamped;
    emit changed(position_);
  }
  update();
}

void TrackBar::setPosition(int position) { ChangeTo(Clamp(position)); }

void TrackBar::setTrackWidth(int width) {
  trackWidth_ = width < 0 ? 0 : width;
  update();
}

bool TrackBar::ChangeTo(int position) {
  // An equal position ends here without a signal, so a changed handler may set the same value
  // again without looping. The new position is stored before the signal, so handlers read it from
  // position().
  if (position == position_) return false;
  if (veto_ && !veto_(position)) return false;
  position_ = position;
  update();
  emit changed(position_);
  return true;
}

std::optional<int> TrackBar::DefaultJump(int x) const {
  const int denominator = width() - 2 * trackWidth_;
  if (denominator <= 0) return std::nullopt;
  // The subtraction is done in double because max minus min can exceed an int. At width 150 with
  // range 0..10 and trackWidth 8, x = 75 gives 10 * 67 / 134 = 5.
  const double span = static_cast<double>(max_) - static_cast<double>(min_);
  return min_ + RoundToInt(span * (x - trackWidth_) / denominator);
}

std::optional<int> TrackBar::JumpTarget(int x) const {
  const std::optional<int> raw = jump_ ? jump_(*this, x) : DefaultJump(x);
  if (!raw) return std::nullopt;
  return Clamp(*raw);
}

TrackBar::JumpFormula TrackBar::FixedMarginJump() {
  return [](const TrackBar& bar, int x) -> std::optional<int> {
    const int denominator = bar.width() - 18;
    if (denominator <= 0) return std::nullopt;
    const double span = static_cast<double>(bar.max()) - static_cast<double>(bar.min());
    return bar.min() + RoundToInt(span * (x - 7) / denominator);
  };
}

TrackBar::JumpFormula TrackBar::MakeJump(JumpMargins margins, JumpSpan span, std::optional<int> offset,
                                         JumpOffset when) {
  // The settings are captured by value, so the formula outlives this call; the bar is passed in at
  // each use, so its current range and width count.
  return [=](const TrackBar& bar, int x) -> std::optional<int> {
    const int margin = margins == JumpMargins::Fixed ? 7 : bar.trackWidth();
    const int denominator = margins == JumpMargins::Fixed ? bar.width() - 18 : bar.width() - 2 * bar.trackWidth();
    if (denominator <= 0) return std::nullopt;
    const double s = span == JumpSpan::Max ? static_cast<double>(bar.max())
                                           : static_cast<double>(bar.max()) - static_cast<double>(bar.min());
    const int add = offset ? *offset : bar.min();
    const double quotient = s * (x - margin) / denominator;
    // The order matters at a half, as rounding is half to even: quotient 2.5 with offset 1 gives 4
    // here and 3 on the line below.
    if (when == JumpOffset::BeforeRounding) return RoundToInt(quotient + add);
    return add + RoundToInt(quotient);
  };
}

int TrackBar::ThumbX() const {
  const int span = max_ - min_;
  const int usable = width() - 2 * trackWidth_;
  if (span <= 0 || usable <= 0) return trackWidth_;
  // Widened to 64 bits so the product cannot overflow. It mirrors DefaultJump: position 5 of 0..10
  // at width 150 gives 8 + 5 * 134 / 10 = 75.
  return trackWidth_ + static_cast<int>(static_cast<int64_t>(position_ - min_) * usable / span);
}

void TrackBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing, false);
  const QPalette& pal = palette();
  const int cy = height() / 2;
  const int left = trackWidth_;
  const int right = width() - trackWidth_;
  const QColor groove = pal.color(QPalette::Mid);
  const QColor fill = isEnabled() ? pal.color(QPalette::Highlight) : pal.color(QPalette::Mid);
  p.fillRect(QRect(left, cy - 2, std::max(0, right - left), 4), groove);
  const int tx = ThumbX();
  p.fillRect(QRect(left, cy - 2, std::max(0, tx - left), 4), fill);
  const QRect thumb(tx - 4, cy - 7, 9, 14);
  p.setPen(pal.color(QPalette::Shadow));
  p.setBrush(isEnabled() ? pal.color(QPalette::Button) : pal.color(QPalette::Window));
  p.drawRect(thumb.adjusted(0, 0, -1, -1));
  if (hasFocus()) {
    p.setPen(QPen(pal.color(QPalette::Highlight), 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }
}

void TrackBar::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  emit mouseDown(pos.x(), pos.y(), event->button(), event->modifiers());
  if (event->button() == Qt::LeftButton) {
    if (const std::optional<int> target = JumpTarget(pos.x())) ChangeTo(*target);
    // Set even when the formula gives no jump, so a drag can still move the thumb once it reaches
    // an x that has one.
    dragging_ = true;
  }
  event->accept();
}

void TrackBar::mouseMoveEvent(QMouseEvent* event) {
  if (dragging_ && (event->buttons() & Qt::LeftButton)) {
    if (const std::optional<int> target = JumpTarget(event->position().toPoint().x())) ChangeTo(*target);
  }
  event->accept();
}

void TrackBar::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging_ = false;
  const QPoint pos = event->position().toPoint();
  emit mouseUp(pos.x(), pos.y(), event->button());
  event->accept();
}

void TrackBar::keyPressEvent(QKeyEvent* event) {
  // A tenth of the range, at least 1, so a range such as 0..5 still pages.
  const int page = std::max(1, (max_ - min_) / 10);
  switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Down:
      ChangeTo(Clamp(position_ - 1));
      break;
    case Qt::Key_Right:
    case Qt::Key_Up:
      ChangeTo(Clamp(position_ + 1));
      break;
    case Qt::Key_PageUp:
      ChangeTo(Clamp(position_ + page));
      break;
    case Qt::Key_PageDown:
      ChangeTo(Clamp(position_ - page));
      break;
    case Qt::Key_Home:
      ChangeTo(min_);
      break;
    case Qt::Key_End:
      ChangeTo(max_);
      break;
    default:
      QWidget::keyPressEvent(event);
      return;
  }
  event->accept();
}

void TrackBar::wheelEvent(QWheelEvent* event) {
  // One wheel notch reports 120, so a delta of 240 moves two positions.
  const int steps = event->angleDelta().y() / 120;
  if (steps != 0) ChangeTo(Clamp(position_ + steps));
  event->accept();
}

}  // namespace vz
