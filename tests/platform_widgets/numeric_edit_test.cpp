/*
 * Checks a number field from both sides: how values set by code are formatted, and what typed keys
 * turn into. Text and value are read back after each step, and signal spies count the
 * notifications. The point stays the decimal separator under any default locale, and the range
 * does not limit what the field holds.
 */
#include "platform/widgets/numeric_edit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLocale>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

namespace vz {
namespace {

using Fmt = NumericEdit::Format;

struct FormatCase {
  Fmt format;
  int decimals;
  const char* suffix;
  double value;
  const char* text;
};

// Ties round to the even neighbour, so 0.25 with one decimal gives "0.2". UpTo drops a zero
// decimal, and -0.001 with two decimals shows no minus sign.
TEST(NumericEdit, FormatsWithAPointWhateverTheLocale) {
  const QLocale saved;
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  const FormatCase cases[] = {
      {Fmt::Integer, 0, "", 2.5, "2"},  // half to even
      {Fmt::Integer, 0, "", 3.5, "4"},  {Fmt::Integer, 0, "", -7, "-7"},     {Fmt::Fixed, 1, "", 3, "3.0"},
      {Fmt::Fixed, 1, "", 0.25, "0.2"},  // 2.5 tenths -> 2
      {Fmt::Fixed, 4, "", 2, "2.0000"}, {Fmt::Fixed, 2, "", -0.001, "0.00"}, {Fmt::UpTo, 1, "", 3.7, "3.7"},
      {Fmt::UpTo, 1, "", 4.0, "4"},     {Fmt::UpTo, 1, "", 0.5, "0.5"},      {Fmt::Integer, 0, " %", 40, "40 %"},
  };
  for (const FormatCase& c : cases) {
    NumericEdit edit;
    edit.setFormat(c.format, c.decimals);
    edit.setSuffix(QString::fromUtf8(c.suffix));
    edit.setValue(c.value);
    EXPECT_EQ(edit.text().toStdString(), c.text) << c.value;
    // And it reads back what it wrote.
    EXPECT_DOUBLE_EQ(edit.value(), NumericEdit::ParseNumber(QString::fromUtf8(c.text), {}, edit.suffix()));
  }
  NumericEdit edit;
  edit.setText(QStringLiteral("1,5"));  // the German form is not a number here
  // Text that is not a number reads as 0.
  EXPECT_EQ(edit.value(), 0);
  edit.setText(QStringLiteral("1.5"));
  EXPECT_EQ(edit.value(), 1.5);
  QLocale::setDefault(saved);
}

TEST(NumericEdit, KeepsTypedValuesOutsideItsRange) {
  NumericEdit radius;
  radius.setFormat(Fmt::Fixed, 1);
  radius.setRange(0.1, 40);
  radius.setValue(3);
  radius.selectAll();
  // The old text is selected first, so the typed keys replace it instead of being added to it.
  QTest::keyClicks(&radius, QStringLiteral("0.05"));
  EXPECT_DOUBLE_EQ(radius.value(), 0.05);

  NumericEdit percent;
  percent.setRange(0, 100);
  percent.setValue(50);
  percent.selectAll();
  QTest::keyClicks(&percent, QStringLiteral("150"));
  EXPECT_EQ(percent.intValue(), 150);
  percent.setValue(1000);  // setValue does not clamp either
  EXPECT_EQ(percent.intValue(), 1000);
}

TEST(NumericEdit, TypingAcceptsOnlyNumberCharacters) {
  NumericEdit edit;
  edit.setFormat(Fmt::Fixed, 2);
  // The letters and the second point are dropped key by key, which leaves -1.25.
  QTest::keyClicks(&edit, QStringLiteral("-1a.2.5x"));
  EXPECT_EQ(edit.text(), QStringLiteral("-1.25"));
  NumericEdit integer;
  QTest::keyClicks(&integer, QStringLiteral("12.5"));
  EXPECT_EQ(integer.text(), QStringLiteral("125"));
  NumericEdit filtered;
  filtered.setFormat(Fmt::UpTo, 1);
  // The filter works on top of the format's own check and here removes the minus sign.
  filtered.setKeyFilter([](QChar c) { return c != QLatin1Char('-'); });
  QTest::keyClicks(&filtered, QStringLiteral("-3.5"));
  EXPECT_EQ(filtered.text(), QStringLiteral("3.5"));
  NumericEdit empty;
  EXPECT_EQ(empty.value(), 0);
  EXPECT_EQ(empty.intValue(), 0);
}

TEST(NumericEdit, ChangedForCodeAndTypingExitedOnlyOnFocusLoss) {
  QWidget window;
  auto* edit = new NumericEdit(&window);
  auto* other = new NumericEdit(&window);
  other->move(0, 40);
  window.show();
  QApplication::setActiveWindow(&window);
  // Focus events need an active window; without it the exited count could not be relied on.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QSignalSpy changed(edit, &NumericEdit::changed);
  QSignalSpy exited(edit, &NumericEdit::exited);
  QSignalSpy keyUp(edit, &NumericEdit::keyUp);
  edit->setValue(5);
  EXPECT_EQ(changed.count(), 1);
  EXPECT_EQ(exited.count(), 0);
  edit->setFocus();
  // The key is added after the 5, giving 57, and counts as one more change.
  QTest::keyClick(edit, Qt::Key_7);
  EXPECT_EQ(changed.count(), 2);
  EXPECT_EQ(keyUp.count(), 1);
  QTest::keyClick(edit, Qt::Key_Return);
  EXPECT_EQ(exited.count(), 0);
  // Return did not count as leaving; moving the focus does, and the signal arrives before
  // setFocus() returns.
  other->setFocus();
  EXPECT_EQ(exited.count(), 1);
  EXPECT_EQ(edit->intValue(), 57);
}

}  // namespace
}  // namespace vz
