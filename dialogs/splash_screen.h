#pragma once
// The splash form shown while the program starts: a white frameless box on
// top of everything in the middle of the screen, with the program's picture,
// the version line, a status line that the start-up updates and a text
// spinner stepped once a second.

#include <QWidget>

class QLabel;
class QProgressBar;
class QTimer;

namespace vz {

class TFrmSplashScreen : public QWidget {
  Q_OBJECT

 public:
  explicit TFrmSplashScreen(QWidget* parent = nullptr);

  // Shows a status text at once (the only member that lets events run).
  void SetStatus(const QString& text);

  // Spinner index 1; runs in the constructor.
  void FormCreate();
  // Pictures, ProgramVersion, the version line and "Loading..."; runs at the
  // first showing.
  void FormShow();
  // One spinner step: the sign of the index, then the next index.
  void Timer2Timer();

  QLabel* Image1 = nullptr;              // the splash picture
  QLabel* Image3 = nullptr;              // a second picture, hidden
  QLabel* Label1 = nullptr;              // status line
  QLabel* Label2 = nullptr;              // spinner
  QLabel* Label3 = nullptr;              // version line
  QProgressBar* ProgressBar1 = nullptr;  // hidden
  QTimer* Timer2 = nullptr;              // 1000 ms

  QString statusText;
  int spinnerIndex = 0;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  bool shown_ = false;
};

// The splash while it exists (nullptr before and after the start-up).
extern TFrmSplashScreen* FrmSplashScreen;

}  // namespace vz
