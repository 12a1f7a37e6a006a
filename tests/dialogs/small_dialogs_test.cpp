// The small dialogs driven for real on the offscreen platform: modal runs
// answered by typing and clicking, language texts read at each show, and the
// reprocess dialog's range.

#include "dialogs/small_dialogs.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <functional>
#include <map>

#include "dialogs/reprocess_dialog.h"
#include "platform/core/texts.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/track_bar.h"
#include "support/recording_message_boxes.h"

namespace vz::testing {
namespace {

// The small dialogs are run modally and driven with real key and mouse events. RunModal queues a
// poll that waits until the dialog is the active modal widget, then hands it to the test's
// callback, which has to close it so that the run can return. Texts come from a lookup object that
// registers itself, and the dialogs read them at each show. The fuzziness and reprocess tests
// mostly work without a modal run and check how a bar and its edit follow each other.
class FakeTexts final : public ITextLookup {
 public:
  // Registration lasts as long as the object. The tests declare it ahead of the dialog, so it is
  // destroyed after the dialog and stays usable throughout.
  FakeTexts() { SetTextLookup(this); }
  ~FakeTexts() override { SetTextLookup(nullptr); }
  std::string Text(const std::string& key) const override {
    const auto it = texts.find(key);
    return it == texts.end() ? std::string() : it->second;
  }
  std::map<std::string, std::string> texts;
};

// Runs Dialog modally; once it is the active modal widget, Act drives it.
int RunModal(QDialog& dialog, std::function<void(QDialog&)> act) {
  bool acted = false;
  // Declared before it is assigned so that the lambda can name itself for the retry. Capturing by
  // reference is sound because exec keeps this frame alive while the poll runs.
  std::function<void()> poll;
  poll = [&] {
    if (QApplication::activeModalWidget() == &dialog && dialog.isVisible()) {
      acted = true;
      act(dialog);
    } else {
      // The dialog may not be active at the first tick, so the poll tries again after 5 ms.
      QTimer::singleShot(5, poll);
    }
  };
  QTimer::singleShot(0, poll);
  const int result = dialog.exec();
  // Catches a dialog that closed before the callback ran, whose expectations would otherwise be
  // skipped unnoticed.
  EXPECT_TRUE(acted);
  return result;
}

TEST(RenamePresetDialog, ShowsTheLanguageTextsAndGivesTheNameOnOk) {
  FakeTexts texts;
  texts.texts = {
      {"form_rename_text", "Rename Preset"}, {"form_rename_entername_text", "Enter a new name:"}, {"OK_text", "OK"}};
  TfrmRenamePreset dialog;
  dialog.LabeledEdit1->setText(QStringLiteral("old name"));
  const int result = RunModal(dialog, [&](QDialog&) {
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Rename Preset"));
    EXPECT_EQ(dialog.EditLabel->text(), QStringLiteral("Enter a new name:"));
    EXPECT_EQ(dialog.RzBitBtn1->text(), QStringLiteral("OK"));
    EXPECT_EQ(dialog.RzBitBtn2->text(), QString());  // a missing key gives an empty text
    EXPECT_EQ(dialog.focusWidget(), dialog.LabeledEdit1);
    EXPECT_EQ(dialog.LabeledEdit1->selectedText(), QStringLiteral("old name"));
    // Typing replaces the selected text.
    QTest::keyClicks(dialog.LabeledEdit1, QStringLiteral("  new one "));
    QTest::mouseClick(dialog.RzBitBtn1, Qt::LeftButton);
  });
  EXPECT_EQ(result, QDialog::Accepted);
  // Blanks around the name are kept here, unlike in the type name dialog, which trims them.
  EXPECT_EQ(dialog.Name(), QStringLiteral("  new one "));

  // Cancel; the edit keeps its last text for the next caller that sets none.
  EXPECT_EQ(RunModal(dialog, [&](QDialog&) { QTest::mouseClick(dialog.RzBitBtn2, Qt::LeftButton); }),
            QDialog::Rejected);
  EXPECT_EQ(dialog.LabeledEdit1->text(), QStringLiteral("  new one "));

  // Enter in the edit is OK; line breaks and NUL never reach a name.
  dialog.LabeledEdit1->setText(QStringLiteral("a\r\nb") + QChar(0) + QStringLiteral("c"));
  EXPECT_EQ(RunModal(dialog, [&](QDialog&) { QTest::keyClick(dialog.LabeledEdit1, Qt::Key_Return); }),
            QDialog::Accepted);
  // Both line break characters and the NUL are dropped without a replacement, so the three letters
  // close up.
  EXPECT_EQ(dialog.Name(), QStringLiteral("abc"));
  EXPECT_FALSE(dialog.LabeledEdit1->text().contains(QChar(0)));
}

TEST(RenamePresetDialog, ACallersCaptionAndLabelHoldForItsScopeOnly) {
  FakeTexts texts;
  texts.texts = {{"form_rename_text", "Rename"}, {"form_rename_entername_text", "Enter a new name:"}};
  TfrmRenamePreset dialog;
  // Showing the dialog once loads the language texts, so the scope has known texts to put back
  // when it ends.
  dialog.show();
  dialog.hide();
  ASSERT_EQ(dialog.windowTitle(), QStringLiteral("Rename"));
  const auto runScoped = [&](bool throwInside) {
    // The scope's destructor restores the texts, so they also come back when an exception leaves
    // this lambda.
    RenamePresetTextsScope scope(&dialog, QStringLiteral("Enter Color Preset Name."),
                                 QStringLiteral("Enter Color Preset Name."));
    RunModal(dialog, [&](QDialog&) {
      // The modal run shows the dialog, which normally reads the language texts; the caller's
      // texts must win while the scope lives.
      EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Enter Color Preset Name."));
      EXPECT_EQ(dialog.EditLabel->text(), QStringLiteral("Enter Color Preset Name."));
      dialog.reject();
    });
    if (throwInside) throw std::runtime_error("handler failed");
  };
  runScoped(false);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Rename"));
  EXPECT_EQ(dialog.EditLabel->text(), QStringLiteral("Enter a new name:"));
  EXPECT_THROW(runScoped(true), std::runtime_error);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Rename"));
  // Another caller sees the language texts again.
  RunModal(dialog, [&](QDialog&) {
    EXPECT_EQ(dialog.EditLabel->text(), QStringLiteral("Enter a new name:"));
    dialog.reject();
  });
  // A null dialog is accepted, and both the constructor and the destructor have to cope with it.
  RenamePresetTextsScope none(nullptr, QStringLiteral("x"), QStringLiteral("y"));
}

TEST(TypeNameDialog, EnterClosesWithTheTrimmedNameAndBlanksAreRefused) {
  FakeTexts texts;
  texts.texts = {{"frmRenType_text", "Type Name"},
                 {"TypeNameLabel_text", "Name of the new type:"},
                 {"msg_Entertypename_text", "Please enter a type name."}};
  RecordingMessageBoxes boxes;
  TfrmRenTypes dialog;
  dialog.typeName = QStringLiteral("stale");
  const int result = RunModal(dialog, [&](QDialog&) {
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Type Name"));
    // The stale name is emptied on showing, so a cancelled run cannot hand back the name from an
    // earlier one.
    EXPECT_EQ(dialog.typeName, QString());
    EXPECT_EQ(dialog.Label1->x(), 10);
    // The edit starts 3 pixels after the label, so its position follows the width of the
    // translated text.
    EXPECT_EQ(dialog.EditName->x(), dialog.Label1->x() + dialog.Label1->width() + 3);
    EXPECT_EQ(dialog.focusWidget(), dialog.EditName);
    QTest::keyClicks(dialog.EditName, QStringLiteral("  name  "));
    QTest::keyClick(dialog.EditName, Qt::Key_Return);
  });
  EXPECT_EQ(result, QDialog::Accepted);
  EXPECT_EQ(dialog.typeName, QStringLiteral("name"));
  EXPECT_TRUE(boxes.messages.isEmpty());

  const int blank = RunModal(dialog, [&](QDialog&) {
    // Only blanks are typed, yet the name is refused as empty, so the "name" of the first run did
    // not remain in the edit.
    QTest::keyClicks(dialog.EditName, QStringLiteral("   "));
    QTest::keyClick(dialog.EditName, Qt::Key_Return);
    EXPECT_TRUE(dialog.isVisible());
    EXPECT_EQ(boxes.messages, QStringList{QStringLiteral("Please enter a type name.")});
    // The refused Enter leaves the dialog open, so the callback still has to close it.
    QTest::mouseClick(dialog.BtnCancel, Qt::LeftButton);
  });
  EXPECT_EQ(blank, QDialog::Rejected);
}

TEST(FuzzinessDialog, TheBarGivesTheValueOnRelease) {
  TFrmFuzzynessval dialog;
  EXPECT_EQ(dialog.fuzzyness, 40);
  EXPECT_FALSE(dialog.changed);
  EXPECT_EQ(dialog.edtFuzzyness->text(), QStringLiteral("40 %"));
  EXPECT_EQ(dialog.trbfuzzyness->position(), 40);
  dialog.show();
  EXPECT_TRUE(dialog.changed);
  // Showing the dialog sets the flag, so it is cleared here to see when the bar sets it again.
  dialog.changed = false;
  // 1 + Round(99 x (143 - 7) / (200 - 18)) = 1 + Round(73.98) = 75.
  ASSERT_EQ(dialog.trbfuzzyness->width(), 200);
  QTest::mousePress(dialog.trbfuzzyness, Qt::LeftButton, {}, QPoint(143, 10));
  EXPECT_EQ(dialog.trbfuzzyness->position(), 75);
  EXPECT_EQ(dialog.edtFuzzyness->text(), QStringLiteral("75 %"));
  // While the button is held, the bar and the edit already show 75, but the result and the flag
  // wait for the release.
  EXPECT_FALSE(dialog.changed);
  QTest::mouseRelease(dialog.trbfuzzyness, Qt::LeftButton, {}, QPoint(143, 10));
  EXPECT_EQ(dialog.fuzzyness, 75);
  EXPECT_TRUE(dialog.changed);

  // Leaving the edit moves the bar.
  dialog.edtFuzzyness->setText(QStringLiteral("12 %"));
  // The handler is called directly, without moving the focus. It has to read the number 12 out of
  // a text with a percent sign.
  dialog.edtFuzzynessExit();
  EXPECT_EQ(dialog.trbfuzzyness->position(), 12);
  dialog.hide();
}

TEST(ReprocessDialog, SetReprocessRange) {
  TfrmReprocess dialog;
  SetReprocessRange(&dialog, 8.0);
  EXPECT_EQ(dialog.edtMedPiw->max(), 8.0);
  // The bar counts hundredths of the edit's unit, so a maximum of 8.0 gives 800. The start
  // position is 60 % of that, 480, which the edit shows as 4.8.
  EXPECT_EQ(dialog.trbMedPiw->max(), 800);
  EXPECT_EQ(dialog.edtMedPiw->value(), 4.8);
  EXPECT_EQ(dialog.trbMedPiw->position(), 480);

  // Round(312.5) is 312 (half to even); 312 x 60 div 100 = 187.
  SetReprocessRange(&dialog, 3.125);
  EXPECT_EQ(dialog.edtMedPiw->max(), 3.125);
  EXPECT_EQ(dialog.trbMedPiw->max(), 312);
  EXPECT_EQ(dialog.trbMedPiw->position(), 187);
  EXPECT_EQ(dialog.edtMedPiw->value(), 1.9);  // the bar's 1.87 at one decimal

  SetReprocessRange(&dialog, std::nan(""));
  SetReprocessRange(&dialog, INFINITY);
  // NaN and infinity are ignored, so the limits from the call with 3.125 still hold.
  EXPECT_EQ(dialog.trbMedPiw->max(), 312);
  EXPECT_EQ(dialog.edtMedPiw->max(), 3.125);
  SetReprocessRange(nullptr, 8.0);

  // Clamped to 0..100; a maximum below the bar's minimum takes the minimum down.
  SetReprocessRange(&dialog, 1e9);
  EXPECT_EQ(dialog.edtMedPiw->max(), 100.0);
  EXPECT_EQ(dialog.trbMedPiw->max(), 10000);
  SetReprocessRange(&dialog, 0.3);
  EXPECT_EQ(dialog.trbMedPiw->max(), 30);
  EXPECT_LE(dialog.trbMedPiw->min(), 30);
}

TEST(ReprocessDialog, TextsBarEditAndValue) {
  FakeTexts texts;
  texts.texts = {{"act_Retouch2", "Retouch2"}, {"brush_Skin_Size", "Skin Size"}, {"OK_text", "OK"}};
  TfrmReprocess dialog;
  // Sets the upper limit of 8.0, to which Value() clamps at the end of the test.
  SetReprocessRange(&dialog, 8.0);
  const int result = RunModal(dialog, [&](QDialog&) {
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Retouch2"));
    EXPECT_EQ(dialog.Label1->text(), QStringLiteral("Skin Size"));
    EXPECT_EQ(dialog.btnCancel->text(), QString());
    dialog.trbMedPiw->setPosition(512);
    // 512 stands for 5.12, which the edit shows with one decimal as 5.1.
    EXPECT_EQ(dialog.edtMedPiw->text(), QStringLiteral("5.1"));
    dialog.edtMedPiw->setText(QStringLiteral("2.25"));
    dialog.edtMedPiwExit();
    EXPECT_EQ(dialog.trbMedPiw->position(), 225);
    EXPECT_EQ(dialog.edtMedPiw->text(), QStringLiteral("2.2"));  // the bar's 2.25 at one decimal, half to even
    QTest::mouseClick(dialog.btnOK, Qt::LeftButton);
  });
  EXPECT_EQ(result, QDialog::Accepted);
  // The value comes from the edit's rounded text, 2.2, and not from the bar's 2.25.
  EXPECT_EQ(dialog.Value(), 2.2);
  dialog.edtMedPiw->setText(QStringLiteral("12"));
  // Value() clamps typed text to the range even though the bar was not moved: 12 gives 8.0 and -1
  // gives 0.0.
  EXPECT_EQ(dialog.Value(), 8.0);
  dialog.edtMedPiw->setText(QStringLiteral("-1"));
  EXPECT_EQ(dialog.Value(), 0.0);
}

}  // namespace
}  // namespace vz::testing
