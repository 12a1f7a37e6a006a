#include "dialogs/secondary_forms.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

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

TfrmBrushOptions::TfrmBrushOptions(QWidget* parent) : QDialog(parent, Qt::Tool) {
  Name(this, "frmBrushOptions", "Brush Options");
  resize(260, 150);
}

void TfrmBrushOptions::SetBrushSize(int v) { brushSize = std::clamp(v, 1, 1000); }
void TfrmBrushOptions::SetBrushOpacity(int v) { brushOpacity = std::clamp(v, 0, 255); }
void TfrmBrushOptions::SetBrushHardness(int v) { brushHardness = std::clamp(v, 0, 255); }
void TfrmBrushOptions::SetSigmaValue(int v) { sigmaPosition = std::clamp(v, 10, 50); }

int TfrmBrushOptions::HeightForKind(int k, int current) {
  static constexpr int kHeights[] = {150, 205, 150, 98, 150, 98, 150};
  return (k >= 0 && k <= 6) ? kHeights[k] : current;
}

void TfrmBrushOptions::ShowForTool(int k) {
  kind = k;
  resize(width(), HeightForKind(k, height()));
  show();
  closed = false;
}

void TfrmBrushOptions::hideEvent(QHideEvent* event) {
  closed = true;
  QDialog::hideEvent(event);
}

}  // namespace vz
