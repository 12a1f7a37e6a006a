/*
 * Asks for one number through a bar and an edit that mirror each other at a scale of 100. Moving
 * the bar rewrites the edit, and leaving the edit moves the bar; Value() reads the edit alone.
 * SetReprocessRange rescales both controls and resets the choice, so it belongs before the user
 * picks a value.
 */
#include "dialogs/reprocess_dialog.h"

#include <QLabel>
#include <QPushButton>
#include <algorithm>
#include <cmath>

#include "platform/core/numbers.h"
#include "platform/core/texts.h"
#include "platform/widgets/numeric_edit.h"
#include "platform/widgets/track_bar.h"

namespace vz {

TfrmReprocess* frmReprocess = nullptr;

namespace {
QString Text(const LangKey& key) { return QString::fromStdString(ReadLanguageText(key)); }
}  // namespace

TfrmReprocess::TfrmReprocess(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmReprocess"));
  setWindowTitle(QStringLiteral("Retouch2"));
  setFixedSize(300, 110);
  Label1 = new QLabel(this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(12, 10, 276, 20);
  trbMedPiw = new TrackBar(this);
  trbMedPiw->setObjectName(QStringLiteral("trbMedPiw"));
  trbMedPiw->setGeometry(8, 34, 200, 26);
  trbMedPiw->setRange(50, 80);
  trbMedPiw->setPosition(60);
  edtMedPiw = new NumericEdit(this);
  edtMedPiw->setObjectName(QStringLiteral("edtMedPiw"));
  edtMedPiw->setGeometry(216, 34, 72, 26);
  edtMedPiw->setFormat(NumericEdit::Format::Fixed, 1);
  edtMedPiw->setRange(0, 0.8);
  edtMedPiw->setValue(0.6);
  btnOK = new QPushButton(this);
  btnOK->setObjectName(QStringLiteral("btnOK"));
  btnOK->setGeometry(102, 72, 90, 28);
  btnOK->setDefault(true);
  btnCancel = new QPushButton(this);
  btnCancel->setObjectName(QStringLiteral("btnCancel"));
  btnCancel->setGeometry(198, 72, 90, 28);
  // With autoDefault off, Enter still goes to btnOK, the default button, while Cancel has the
  // focus.
  btnCancel->setAutoDefault(false);
  connect(trbMedPiw, &TrackBar::changed, this, &TfrmReprocess::trbMedPiwChange);
  connect(edtMedPiw, &NumericEdit::exited, this, &TfrmReprocess::edtMedPiwExit);
  connect(btnOK, &QPushButton::clicked, this, &QDialog::accept);
  connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
}

double TfrmReprocess::Value() const {
  const double v = edtMedPiw->value();
  // std::clamp is undefined when its upper bound is below the lower one, so the maximum is raised
  // to at least 0.
  const double hi = std::max(0.0, edtMedPiw->max());
  return std::isfinite(v) ? std::clamp(v, 0.0, hi) : 0.0;
}

void TfrmReprocess::FormShow() {
  setWindowTitle(Text(lang::act_Retouch2));
  Label1->setText(Text(lang::brush_Skin_Size));
  btnOK->setText(Text(lang::OK_text));
  btnCancel->setText(Text(lang::Cancel_text));
}

void TfrmReprocess::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void TfrmReprocess::trbMedPiwChange() { edtMedPiw->setValue(trbMedPiw->position() / 100.0); }

// Rounding matters because 0.57 * 100.0 falls just below 57 in binary and truncation would give
// 56.
void TfrmReprocess::edtMedPiwExit() { trbMedPiw->setPosition(RoundToInt(edtMedPiw->value() * 100.0)); }

void SetReprocessRange(TfrmReprocess* dialog, double v) {
  if (!dialog || !std::isfinite(v)) return;
  v = std::clamp(v, 0.0, 100.0);
  dialog->edtMedPiw->setMax(v);
  dialog->trbMedPiw->setMax(RoundToInt(v * 100.0));
  dialog->edtMedPiw->setValue(0.6 * v);
  // Integer arithmetic drops the fraction: V = 1.23 gives a bar maximum of 123, 123 * 60 / 100 =
  // 73, and an edit value of 0.738.
  dialog->trbMedPiw->setPosition(dialog->trbMedPiw->max() * 60 / 100);
}

}  // namespace vz
