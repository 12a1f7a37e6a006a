#pragma once
// Track bar with the behaviour of the original toolkit's bar, which differs
// from QSlider: a left press jumps straight to the clicked place (each bar may
// carry its own formula for that), the change signal fires for every real
// change of the position whoever made it (mouse, key, wheel or code), an
// optional veto is asked before each change, and the release is reported
// after every press, a plain click included.
//
// The groove runs from trackWidth to width - trackWidth so that a click lands
// where the jump formulas put the thumb.

#include <QWidget>
#include <functional>
#include <optional>

namespace vz {

class TrackBar : public QWidget {
  Q_OBJECT
  Q_PROPERTY(int min READ min WRITE setMin)
  Q_PROPERTY(int max READ max WRITE setMax)
  Q_PROPERTY(int position READ position WRITE setPosition NOTIFY changed)
  Q_PROPERTY(int trackWidth READ trackWidth WRITE setTrackWidth)

 public:
  static constexpr int kDefaultTrackWidth = 8;

  // Maps the x of a press (or drag) to a new position, before clamping;
  // nothing means no jump.
  using JumpFormula = std::function<std::optional<int>(const TrackBar& bar, int x)>;
  // Asked before every change; false refuses it.
  using Veto = std::function<bool(int newPosition)>;

  explicit TrackBar(QWidget* parent = nullptr);

  int min() const { return min_; }
  int max() const { return max_; }
  int position() const { return position_; }
  int trackWidth() const { return trackWidth_; }

  void setMin(int value) { setRange(value, max_ < value ? value : max_); }
  void setMax(int value) { setRange(min_ > value ? value : min_, value); }
  // A range change that clamps the position reports it through changed().
  void setRange(int min, int max);
  void setPosition(int position);
  void setTrackWidth(int width);

  void setJumpFormula(JumpFormula formula) { jump_ = std::move(formula); }
  void setVeto(Veto veto) { veto_ = std::move(veto); }

  // Min + Round((Max - Min) * (x - trackWidth) / (width - 2 * trackWidth)),
  // half to even; nothing when the denominator is 0 or less.
  std::optional<int> DefaultJump(int x) const;
  // The position a press at x gives: the bar's formula (or the default),
  // clamped to min..max; nothing when there is no jump.
  std::optional<int> JumpTarget(int x) const;

  // Jump formulas that the panels use.
  // Min + Round((Max - Min) * (x - 7) / (width - 18)): the fixed margins.
  static JumpFormula FixedMarginJump();

  // The other forms of the panel tables. The margins are the bar's
  // trackWidth on each side, or the fixed 7 and 9 (x - 7 over width - 18);
  // the span is Max - Min or Max; the offset is the bar's Min (nothing) or a
  // constant, added to the quotient before rounding or to the rounded value.
  // Round is half to even; a denominator of 0 or less gives no jump.
  enum class JumpMargins { TrackWidth, Fixed };
  enum class JumpSpan { MaxMinusMin, Max };
  enum class JumpOffset { AfterRounding, BeforeRounding };
  static JumpFormula MakeJump(JumpMargins margins, JumpSpan span, std::optional<int> offset, JumpOffset when);

  QSize sizeHint() const override { return {150, 24}; }

 signals:
  void changed(int position);
  void mouseDown(int x, int y, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);
  void mouseUp(int x, int y, Qt::MouseButton button);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  // Changes the position when it differs and the veto allows; emits changed.
  bool ChangeTo(int position);
  int Clamp(int value) const;
  int ThumbX() const;

  int min_ = 0;
  int max_ = 10;
  int position_ = 0;
  int trackWidth_ = kDefaultTrackWidth;
  bool dragging_ = false;
  JumpFormula jump_;
  Veto veto_;
};

}  // namespace vz
