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

TfrmProperties::TfrmProperties(QWidget* parent) : QDialog(parent) { Name(this, "frmProperties", "Preferences"); }

}  // namespace vz
