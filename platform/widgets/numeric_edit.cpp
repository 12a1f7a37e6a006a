/*
 * A line edit that holds a number as text, with an optional prefix and suffix. There is no
 * separate numeric field: setValue formats into the text and value() parses it back, so precision
 * beyond the shown decimals is lost. Typed characters are checked one by one before the base class
 * sees them, while text set by code or pasted is not, which is why the parser has to cope with
 * anything.
 */
#include "platform/widgets/numeric_edit.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QLocale>
#include <QMouseEvent>
#include <cmath>

#include "platform/core/numbers.h"

namespace vz {

NumericEdit::NumericEdit(QWidget* parent) : QLineEdit(parent) {
  setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  connect(this, &QLineEdit::textChanged, this, [this] { emit changed(); });
}

void NumericEdit::setFormat(Format format, int decimals) {
  format_ = format;
  decimals_ = format == Format::Integer ? 0 : (decimals < 0 ? 0 : decimals);
}

QString NumericEdit::FormatNumber(double value) const {
  if (!std::isfinite(value)) return QStringLiteral("0");
  if (format_ == Format::Integer) return QString::number(RoundToInt(value));
  // Scale, round half to even, then place the point: the same digits on
  // every machine and in every locale.
  const double scale = std::pow(10.0, decimals_);
  const double scaled = std::nearbyint(value * scale);
  // Below 9.0e15 a double still holds whole numbers exactly and fits a qint64. The negated test
  // also sends NaN, which a huge scale can produce, to the plain formatting.
  if (!(std::fabs(scaled) < 9.0e15)) return QString::number(value, 'f', decimals_);
  // A value that rounds to zero gives -0.0, which is not below 0, so -0.001 with two decimals is
  // written 0.00 without a sign.
  const bool negative = scaled < 0;
  QString digits = QString::number(static_cast<qint64>(std::fabs(scaled)));
  if (decimals_ > 0) {
    // Pads so that a digit remains before the point: 0.05 with two decimals scales to "5", becomes
    // "005" and then "0.05".
    if (digits.size() <= decimals_) digits = QString(decimals_ - digits.size() + 1, QLatin1Char('0')) + digits;
    digits.insert(digits.size() - decimals_, QLatin1Char('.'));
    // Runs only when a point was inserted, so zeros of a whole number are not dropped: "1.50"
    // gives "1.5" and "2.00" gives "2".
    if (format_ == Format::UpTo) {
      while (digits.endsWith(QLatin1Char('0'))) digits.chop(1);
      if (digits.endsWith(QLatin1Char('.'))) digits.chop(1);
    }
  }
  if (negative && digits != QLatin1String("0")) digits.prepend(QLatin1Char('-'));
  return digits;
}

double NumericEdit::ParseNumber(const QString& text, const QString& prefix, const QString& suffix) {
  QString t = text.trimmed();
  // Prefix and suffix are compared trimmed because the text was trimmed too: with suffix " mm", "5
  // mm" loses "mm" and then the blank, leaving "5".
  if (!prefix.trimmed().isEmpty() && t.startsWith(prefix.trimmed())) t.remove(0, prefix.trimmed().size());
  if (!suffix.trimmed().isEmpty() && t.endsWith(suffix.trimmed())) t.chop(suffix.trimmed().size());
  t.remove(QLatin1Char(' '));
  if (t.isEmpty()) return 0;
  bool ok = false;
  const double v = QLocale::c().toDouble(t, &ok);
  return ok && std::isfinite(v) ? v : 0;
}

void NumericEdit::setValue(double value) { setText(prefix_ + FormatNumber(value) + suffix_); }

double NumericEdit::value() const { return ParseNumber(text(), prefix_, suffix_); }

int32_t NumericEdit::intValue() const { return RoundToInt(value()); }

bool NumericEdit::AcceptsCharacter(QChar c) const {
  const QString current = text();
  const QString selected = selectedText();
  // The text as it will be once the typed character has replaced the selection, so a point or
  // minus inside the selection does not block a new one.
  const QString rest = hasSelectedText() ? QString(current).remove(selectionStart(), selected.size()) : current;
  bool ok = false;
  if (c.isDigit()) {
    ok = true;
  } else if (c == QLatin1Char('.')) {
    ok = format_ != Format::Integer && !rest.contains(QLatin1Char('.'));
  } else if (c == QLatin1Char('-')) {
    const int at = hasSelectedText() ? selectionStart() : cursorPosition();
    // A minus may go anywhere up to the end of the prefix; with a prefix of two characters that is
    // cursor position 0, 1 or 2.
    ok = !rest.contains(QLatin1Char('-')) && at <= prefix_.size();
  } else if (suffix_.contains(c) || prefix_.contains(c)) {
    ok = true;
  }
  // The filter is asked last and can only refuse more, not allow what the rules above turned down.
  if (ok && keyFilter_) ok = keyFilter_(c);
  return ok;
}

void NumericEdit::keyPressEvent(QKeyEvent* event) {
  const QString typed = event->text();
  const bool printable = !typed.isEmpty() && typed.at(0).isPrint() &&
                         !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
  if (printable) {
    // One refused character drops the whole key event, so text of several characters is not
    // entered in part.
    for (const QChar c : typed) {
      if (!AcceptsCharacter(c)) {
        event->accept();
        return;
      }
    }
  }
  QLineEdit::keyPressEvent(event);
}

void NumericEdit::keyReleaseEvent(QKeyEvent* event) {
  if (!event->isAutoRepeat()) emit keyUp(event->key());
  QLineEdit::keyReleaseEvent(event);
}

void NumericEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  // The original reports an exit only when the focus moves to another
  // control, not when the window or a menu takes it for a while, nor when
  // the edit or its window is disabled under it (a long command).
  if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason && isEnabled())
    emit exited();
}

void NumericEdit::mousePressEvent(QMouseEvent* event) {
  const QPoint pos = event->position().toPoint();
  // Emitted before the base class moves the cursor, so a handler still sees the old cursor
  // position and selection.
  emit mouseDown(pos.x(), pos.y(), event->button(), event->modifiers());
  QLineEdit::mousePressEvent(event);
}

}  // namespace vz
