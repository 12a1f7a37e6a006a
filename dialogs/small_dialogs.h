#pragma once
// The small modal dialogs that the start-up creates and keeps for the whole
// run: the preset name dialog, the type name dialog and the fuzziness dialog.
// Each reads its texts from the current language file when it is shown; a
// missing key gives an empty text.

#include <QDialog>
#include <QString>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace vz {

class NumericEdit;
class TrackBar;

// Preset name dialog. Callers put the old name into LabeledEdit1 before
// showing it and read Name() after OK; the edit keeps the text of its last
// use when a caller sets none. Empty names are allowed.
class TfrmRenamePreset : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmRenamePreset(QWidget* parent = nullptr);

  QLabel* EditLabel = nullptr;  // the edit's caption
  QLineEdit* LabeledEdit1 = nullptr;
  QPushButton* RzBitBtn1 = nullptr;  // OK
  QPushButton* RzBitBtn2 = nullptr;  // Cancel

  // The edit's text without CR, LF and NUL; OK leaves the edit so.
  QString Name() const;

  // A caption and label that each show puts over the language texts until
  // they are cleared (the colour-brush preset handlers use them).
  void SetCallerTexts(const QString& caption, const QString& label);
  void ClearCallerTexts();

  // The language texts, then the caller's; the focus to the edit, its text
  // selected.
  void FormShow();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void RzBitBtn1Click();
  std::optional<QString> callerCaption_;
  std::optional<QString> callerLabel_;
};

// Gives the preset name dialog a caller's caption and label for its own
// lifetime, and puts back the dialog's caption, label and texts on every way
// out (OK, Cancel, an exception). A null dialog is left alone.
class RenamePresetTextsScope {
 public:
  RenamePresetTextsScope(TfrmRenamePreset* dialog, const QString& caption, const QString& label);
  ~RenamePresetTextsScope();
  RenamePresetTextsScope(const RenamePresetTextsScope&) = delete;
  RenamePresetTextsScope& operator=(const RenamePresetTextsScope&) = delete;

 private:
  TfrmRenamePreset* dialog_;
  QString caption_;
  QString label_;
};

// Type name dialog: typeName is the entered name, trimmed.
class TfrmRenTypes : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmRenTypes(QWidget* parent = nullptr);

  QLabel* Label1 = nullptr;
  QLineEdit* EditName = nullptr;
  QPushButton* BtnOk = nullptr;
  QPushButton* BtnCancel = nullptr;
  QString typeName;

  void FormShow();
  // Enter clicks BtnOk.
  void EditNameKeyPress();
  // Closes with OK when the trimmed name is not empty; otherwise a message
  // box asks for a name and the dialog stays open.
  void BtnOkClick();

 protected:
  void showEvent(QShowEvent* event) override;
};

// Fuzziness dialog: fuzziness 1..100 on a bar and an edit.
class TFrmFuzzynessval : public QDialog {
  Q_OBJECT
 public:
  explicit TFrmFuzzynessval(QWidget* parent = nullptr);

  TrackBar* trbfuzzyness = nullptr;
  NumericEdit* edtFuzzyness = nullptr;
  QPushButton* RzBitBtn1 = nullptr;  // OK
  QPushButton* RzBitBtn2 = nullptr;  // Cancel
  int fuzzyness = 40;
  bool changed = false;

  void FormShow();
  void trbfuzzynessChange();
  void trbfuzzynessMouseUp();
  void edtFuzzynessExit();

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace vz
