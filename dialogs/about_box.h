#pragma once
// The about box: the product title, the full file version, the copyright and
// the libraries the program uses. Its texts are read again at every showing,
// so a language switch reaches them.

#include <QDialog>

class QLabel;
class QPushButton;

namespace vz {

class TfrmAbout : public QDialog {
  Q_OBJECT
 public:
  explicit TfrmAbout(QWidget* parent = nullptr);

  // Pictures, title, close button text and version line.
  void FormShow();

  QLabel* Image1 = nullptr;  // banner
  QLabel* Image3 = nullptr;  // emblem, hidden
  QLabel* Label1 = nullptr;  // product line
  QLabel* VersionTxt = nullptr;
  QLabel* CopyrightTxt = nullptr;
  QLabel* CreditsTxt = nullptr;
  QPushButton* Button1 = nullptr;  // Close (accepts)

 protected:
  void showEvent(QShowEvent* event) override;
};

}  // namespace vz
