#pragma once
// The reprocess dialog: asks for the skin size of a reprocess stroke. Its bar
// shows hundredths of its edit.

#include <QDialog>

class QLabel;
class QPushButton;

namespace vz {

class NumericEdit;
class TrackBar;

class TfrmReprocess : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmReprocess(QWidget* parent = nullptr);

  QLabel* Label1 = nullptr;
  TrackBar* trbMedPiw = nullptr;     // 50..80 until a range is set
  NumericEdit* edtMedPiw = nullptr;  // one decimal
  QPushButton* btnOK = nullptr;
  QPushButton* btnCancel = nullptr;

  // The edit's value clamped to 0..its maximum (what OK passes on).
  double Value() const;

  void FormShow();
  // The edit := position / 100.
  void trbMedPiwChange();
  // The bar := Round(edit value x 100).
  void edtMedPiwExit();

 protected:
  void showEvent(QShowEvent* event) override;
};

extern TfrmReprocess* frmReprocess;

// Sets the dialog's range for a skin size maximum V: edit maximum V, bar
// maximum Round(V x 100), edit value 0.6 V, bar position max x 60 div 100.
// V is clamped to 0..100 first; a V that is not finite, or a null dialog,
// changes nothing.
void SetReprocessRange(TfrmReprocess* dialog, double v);

}  // namespace vz
