#pragma once
// The splash form shown while the program starts: a white frameless box in
// the middle of the screen with a status line that the start-up updates.

#include <QWidget>

class QLabel;

namespace vz {

class TFrmSplashScreen : public QWidget {
  Q_OBJECT

 public:
  explicit TFrmSplashScreen(QWidget* parent = nullptr);

  // Shows a status text at once.
  void SetStatus(const QString& text);

  QLabel* Label1 = nullptr;  // status line

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The splash while it exists (nullptr before and after the start-up).
extern TFrmSplashScreen* FrmSplashScreen;

}  // namespace vz
