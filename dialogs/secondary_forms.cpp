#include "dialogs/secondary_forms.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace vz {

TfrmRenamePreset* frmRenamePreset = nullptr;
TfrmAbout* frmAbout = nullptr;
TfrmProperties* frmProperties = nullptr;
TfrmBrushOptions* frmBrushOptions = nullptr;
TfrmRenTypes* frmRenTypes = nullptr;
TFrmFuzzynessval* FrmFuzzynessval = nullptr;

namespace {
void Name(QDialog* d, const char* objectName, const char* title) {
  d->setObjectName(QString::fromLatin1(objectName));
  d->setWindowTitle(QString::fromUtf8(title));
}
}  // namespace

TfrmRenamePreset::TfrmRenamePreset(QWidget* parent) : QDialog(parent) {
  Name(this, "frmRenamePreset", "Rename");
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(new QLabel(QStringLiteral("Enter name"), this));
  LabeledEdit1 = new QLineEdit(this);
  LabeledEdit1->setObjectName(QStringLiteral("LabeledEdit1"));
  layout->addWidget(LabeledEdit1);
  auto* row = new QHBoxLayout;
  RzBitBtn1 = new QPushButton(QStringLiteral("OK"), this);
  RzBitBtn1->setObjectName(QStringLiteral("RzBitBtn1"));
  RzBitBtn2 = new QPushButton(QStringLiteral("Cancel"), this);
  RzBitBtn2->setObjectName(QStringLiteral("RzBitBtn2"));
  row->addStretch();
  row->addWidget(RzBitBtn1);
  row->addWidget(RzBitBtn2);
  layout->addLayout(row);
  connect(RzBitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  connect(RzBitBtn2, &QPushButton::clicked, this, &QDialog::reject);
}

TfrmProperties::TfrmProperties(QWidget* parent) : QDialog(parent) { Name(this, "frmProperties", "Preferences"); }

TfrmBrushOptions::TfrmBrushOptions(QWidget* parent) : QDialog(parent, Qt::Tool) {
  Name(this, "frmBrushOptions", "Brush Options");
}

TfrmRenTypes::TfrmRenTypes(QWidget* parent) : QDialog(parent) { Name(this, "frmRenTypes", "Type Name"); }

TFrmFuzzynessval::TFrmFuzzynessval(QWidget* parent) : QDialog(parent) { Name(this, "FrmFuzzynessval", "Fuzziness"); }

}  // namespace vz
