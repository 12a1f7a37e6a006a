#pragma once
// Numeric edit with the behaviour of the original toolkit's edit, which a
// QSpinBox cannot give: min and max are only there for the handlers to read
// (typed values outside them are kept and read back as typed), the change
// signal fires for typed text and for text set by code alike, the exit signal
// fires only when the focus leaves the edit, and numbers are written and read
// with "." whatever the user's locale.

#include <QLineEdit>
#include <cstdint>
#include <functional>

namespace vz {

class NumericEdit : public QLineEdit {
  Q_OBJECT
  Q_PROPERTY(double min READ min WRITE setMin)
  Q_PROPERTY(double max READ max WRITE setMax)
  Q_PROPERTY(int decimals READ decimals WRITE setDecimals)
  Q_PROPERTY(QString prefix READ prefix WRITE setPrefix)
  Q_PROPERTY(QString suffix READ suffix WRITE setSuffix)
  Q_PROPERTY(double value READ value WRITE setValue)

 public:
  enum class Format {
    Integer,  // whole numbers only
    Fixed,    // exactly `decimals` decimals
    UpTo,     // at most `decimals` decimals, trailing zeros dropped
  };
  Q_ENUM(Format)

  // Returns false to refuse a typed character (after the built-in rules).
  using KeyFilter = std::function<bool(QChar)>;

  explicit NumericEdit(QWidget* parent = nullptr);

  double min() const { return min_; }
  double max() const { return max_; }
  void setMin(double v) { min_ = v; }
  void setMax(double v) { max_ = v; }
  void setRange(double min, double max) {
    min_ = min;
    max_ = max;
  }
  Format format() const { return format_; }
  void setFormat(Format format, int decimals = 0);
  int decimals() const { return decimals_; }
  void setDecimals(int decimals) { decimals_ = decimals < 0 ? 0 : decimals; }
  QString prefix() const { return prefix_; }
  QString suffix() const { return suffix_; }
  void setPrefix(const QString& prefix) { prefix_ = prefix; }
  void setSuffix(const QString& suffix) { suffix_ = suffix; }
  void setKeyFilter(KeyFilter filter) { keyFilter_ = std::move(filter); }

  // Writes the formatted value (prefix and suffix included).
  void setValue(double value);
  // The text without prefix, suffix and blanks, as a number; empty or
  // non-numeric text reads 0.
  double value() const;
  // value() rounded half to even.
  int32_t intValue() const;

  // The text setValue would write, without prefix and suffix.
  QString FormatNumber(double value) const;
  static double ParseNumber(const QString& text, const QString& prefix = {}, const QString& suffix = {});

 signals:
  void changed();
  void exited();
  void keyUp(int key);
  void mouseDown(int x, int y, Qt::MouseButton button, Qt::KeyboardModifiers modifiers);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  bool AcceptsCharacter(QChar c) const;

  double min_ = 0;
  double max_ = 0;
  Format format_ = Format::Integer;
  int decimals_ = 0;
  QString prefix_;
  QString suffix_;
  KeyFilter keyFilter_;
};

}  // namespace vz
