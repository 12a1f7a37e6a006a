/*
 * Implements three small input dialogs: one for a name, one for a type name that may not be blank,
 * and one for a percentage set by bar or edit. Each constructor builds the controls with fixed
 * texts and connects them; each showEvent then runs FormShow, which prepares the dialog for that
 * showing. A caller can replace the name dialog's title and label for a while through
 * RenamePresetTextsScope, which has to exist before the dialog is shown.
 */
#include "dialogs/small_dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/core/texts.h"
#include "platform/widgets/message_box.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/track_bar.h"

namespace vz {
namespace {

// The language text of Key; empty when it is missing.
QString Text(const LangKey& key) { return QString::fromStdString(ReadLanguageText(key)); }

// Turns autoDefault off, which QPushButton otherwise has on inside a QDialog, so a focused button
// does not become the target of Enter. A dialog that wants an Enter button calls setDefault
// itself.
QPushButton* Button(QWidget* parent, const char* name, int x, int y) {
  auto* b = new QPushButton(parent);
  b->setObjectName(QString::fromLatin1(name));
  b->setGeometry(x, y, 90, 28);
  b->setAutoDefault(false);
  return b;
}

}  // namespace

// ---- Preset name dialog ----

TfrmRenamePreset::TfrmRenamePreset(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmRenamePreset"));
  setWindowTitle(QStringLiteral("Rename"));
  setFixedSize(300, 120);
  EditLabel = new QLabel(this);
  EditLabel->setObjectName(QStringLiteral("EditLabel"));
  EditLabel->setGeometry(12, 10, 276, 20);
  LabeledEdit1 = new QLineEdit(this);
  LabeledEdit1->setObjectName(QStringLiteral("LabeledEdit1"));
  LabeledEdit1->setGeometry(12, 32, 276, 26);
  EditLabel->setBuddy(LabeledEdit1);
  RzBitBtn1 = Button(this, "RzBitBtn1", 102, 78);
  RzBitBtn1->setDefault(true);
  RzBitBtn2 = Button(this, "RzBitBtn2", 198, 78);
  connect(RzBitBtn1, &QPushButton::clicked, this, &TfrmRenamePreset::RzBitBtn1Click);
  connect(RzBitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

// Strips carriage returns, line feeds and null characters wherever they stand, so the result is a
// single line; spaces stay, and the result may be empty.
QString TfrmRenamePreset::Name() const {
  QString name = LabeledEdit1->text();
  name.remove(QLatin1Char('\r'));
  name.remove(QLatin1Char('\n'));
  name.remove(QChar(0));
  return name;
}

// Only stores the texts; FormShow applies them, so a call made while the dialog is already visible
// shows nothing until the next show.
void TfrmRenamePreset::SetCallerTexts(const QString& caption, const QString& label) {
  callerCaption_ = caption;
  callerLabel_ = label;
}

void TfrmRenamePreset::ClearCallerTexts() {
  callerCaption_.reset();
  callerLabel_.reset();
}

void TfrmRenamePreset::FormShow() {
  setWindowTitle(Text(lang::form_rename_text));
  EditLabel->setText(Text(lang::form_rename_entername_text));
  RzBitBtn1->setText(Text(lang::OK_text));
  RzBitBtn2->setText(Text(lang::Cancel_text));
  // Caller texts go on after the language texts, or they would be overwritten. The test is for
  // presence, so an empty caller text still replaces the default.
  if (callerCaption_) setWindowTitle(*callerCaption_);
  if (callerLabel_) EditLabel->setText(*callerLabel_);
  LabeledEdit1->setFocus();
  LabeledEdit1->selectAll();
}

void TfrmRenamePreset::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TfrmRenamePreset::RzBitBtn1Click() {
  const QString name = Name();
  // Writes the cleaned name back only when something was stripped, so the field agrees with Name()
  // after the dialog closes and an unchanged text is not set again.
  if (name != LabeledEdit1->text()) LabeledEdit1->setText(name);
  accept();
}

// Remembers the current title and label, then hands over the caller's texts. The dialog must
// outlive the scope, whose destructor uses it again; a null dialog makes both ends do nothing.
RenamePresetTextsScope::RenamePresetTextsScope(TfrmRenamePreset* dialog, const QString& caption, const QString& label)
    : dialog_(dialog) {
  if (!dialog_) return;
  caption_ = dialog_->windowTitle();
  label_ = dialog_->EditLabel->text();
  dialog_->SetCallerTexts(caption, label);
}

// Clears the caller texts instead of bringing back earlier ones, so scopes on the same dialog
// should not be nested.
RenamePresetTextsScope::~RenamePresetTextsScope() {
  if (!dialog_) return;
  dialog_->ClearCallerTexts();
  dialog_->setWindowTitle(caption_);
  dialog_->EditLabel->setText(label_);
}

// ---- Type name dialog ----

TfrmRenTypes::TfrmRenTypes(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmRenTypes"));
  setWindowTitle(QStringLiteral("Type Name"));
  setFixedSize(320, 100);
  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(10, 18, 60, 20);
  EditName = new QLineEdit(this);
  EditName->setObjectName(QStringLiteral("EditName"));
  EditName->setGeometry(73, 15, 230, 26);
  BtnOk = Button(this, "BtnOk", 118, 60);
  BtnCancel = Button(this, "BtnCancel", 214, 60);
  // Neither button is a default button here, so Enter in the edit reaches OK through this
  // connection.
  connect(EditName, &QLineEdit::returnPressed, this, &TfrmRenTypes::EditNameKeyPress);
  connect(BtnOk, &QPushButton::clicked, this, &TfrmRenTypes::BtnOkClick);
  connect(BtnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TfrmRenTypes::FormShow() {
  // Emptied at every show and filled only by BtnOkClick, so typeName is empty after Cancel and
  // never carries over from an earlier use.
  typeName.clear();
  EditName->clear();
  setWindowTitle(Text(lang::frmRenType_text));
  Label1->setText(Text(lang::TypeNameLabel_text));
  BtnOk->setText(Text(lang::OK_text));
  BtnCancel->setText(Text(lang::Cancel_text));
  // The label is resized after its text is set, since the width depends on the language. The edit
  // then starts 3 pixels to its right: a 60 pixel label gives 10 + 60 + 3 = 73, the position from
  // the constructor. The edit keeps its width.
  Label1->adjustSize();
  Label1->move(10, Label1->y());
  EditName->move(Label1->x() + Label1->width() + 3, EditName->y());
  EditName->setFocus();
}

void TfrmRenTypes::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TfrmRenTypes::EditNameKeyPress() { BtnOk->click(); }

// Surrounding spaces are trimmed first, so a name of spaces alone counts as empty: the message
// appears and the dialog stays open for another try.
void TfrmRenTypes::BtnOkClick() {
  typeName = EditName->text().trimmed();
  if (!typeName.isEmpty()) {
    accept();
    return;
  }
  ShowMessage(Text(lang::msg_Entertypename_text));
}

// ---- Fuzziness dialog ----

TFrmFuzzynessval::TFrmFuzzynessval(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FrmFuzzynessval"));
  setWindowTitle(QStringLiteral("Fuzziness"));
  setFixedSize(300, 100);
  trbfuzzyness = new TrackBar(this);
  trbfuzzyness->setObjectName(QStringLiteral("trbfuzzyness"));
  trbfuzzyness->setGeometry(8, 14, 200, 26);
  trbfuzzyness->setRange(1, 100);
  trbfuzzyness->setPosition(40);
  trbfuzzyness->setJumpFormula(TrackBar::FixedMarginJump());
  edtFuzzyness = new NumericEdit(this);
  edtFuzzyness->setObjectName(QStringLiteral("edtFuzzyness"));
  edtFuzzyness->setGeometry(216, 14, 72, 26);
  edtFuzzyness->setFormat(NumericEdit::Format::Integer);
  edtFuzzyness->setSuffix(QStringLiteral(" %"));
  edtFuzzyness->setRange(1, 100);
  edtFuzzyness->setText(QStringLiteral("40 %"));
  RzBitBtn1 = Button(this, "RzBitBtn1", 102, 60);
  RzBitBtn2 = Button(this, "RzBitBtn2", 198, 60);
  RzBitBtn1->setText(QStringLiteral("OK"));
  RzBitBtn2->setText(QStringLiteral("Cancel"));
  connect(trbfuzzyness, &TrackBar::changed, this, &TFrmFuzzynessval::trbfuzzynessChange);
  connect(trbfuzzyness, &TrackBar::mouseUp, this, &TFrmFuzzynessval::trbfuzzynessMouseUp);
  connect(edtFuzzyness, &NumericEdit::exited, this, &TFrmFuzzynessval::edtFuzzynessExit);
  connect(RzBitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  connect(RzBitBtn2, &QPushButton::clicked, this, &QDialog::reject);
  fuzzyness = 40;
}

void TFrmFuzzynessval::FormShow() {
  changed = true;
  // Takes the starting value from the edit, which keeps its content between shows because nothing
  // here resets it.
  fuzzyness = edtFuzzyness->intValue();
}

void TFrmFuzzynessval::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

// While the bar is dragged only the edit follows; fuzzyness is taken over when the mouse button is
// released.
void TFrmFuzzynessval::trbfuzzynessChange() { edtFuzzyness->setValue(trbfuzzyness->position()); }

void TFrmFuzzynessval::trbfuzzynessMouseUp() {
  changed = true;
  fuzzyness = edtFuzzyness->intValue();
}

void TFrmFuzzynessval::edtFuzzynessExit() { trbfuzzyness->setPosition(edtFuzzyness->intValue()); }

}  // namespace vz
