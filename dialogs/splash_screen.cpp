#include "dialogs/splash_screen.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>

namespace vz {

TFrmSplashScreen* FrmSplashScreen = nullptr;

TFrmSplashScreen::TFrmSplashScreen(QWidget* parent) : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint) {
  setObjectName(QStringLiteral("FrmSplashScreen"));
  setWindowTitle(QStringLiteral("Loading"));
  setFixedSize(429, 230);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  Label1 = new QLabel(QStringLiteral("Loading..."), this);
  Label1->setObjectName(QStringLiteral("Label1"));
  Label1->setGeometry(20, 190, 389, 20);
  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
}

void TFrmSplashScreen::SetStatus(const QString& text) {
  Label1->setText(text);
  Label1->repaint();
  QCoreApplication::processEvents();
}

void TFrmSplashScreen::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::white);
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient band(0, 0, width(), 0);
  band.setColorAt(0, QColor(0xE8, 0xB4, 0x9A));
  band.setColorAt(1, QColor(0x9A, 0x6A, 0x5A));
  p.fillRect(QRect(0, 0, width(), 150), band);
  p.setPen(Qt::white);
  QFont f = font();
  f.setPointSize(18);
  f.setBold(true);
  p.setFont(f);
  p.drawText(QRect(20, 40, width() - 40, 40), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Marvane Glimora"));
  f.setPointSize(11);
  f.setBold(false);
  p.setFont(f);
  p.drawText(QRect(20, 84, width() - 40, 24), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Vesta Strova Zide - portrait retouching"));
  p.setPen(QColor(0xC0, 0xC0, 0xC0));
  p.drawRect(rect().adjusted(0, 0, -1, -1));
}

}  // namespace vz
