#include "dialogs/splash_screen.h"

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

#include "dialogs/artwork.h"
#include "platform/core/globals.h"
#include "platform/file_version.h"

namespace vz {

TFrmSplashScreen* FrmSplashScreen = nullptr;

namespace {
QLabel* MakeLabel(QWidget* parent, const char* name, const QRect& geometry) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setGeometry(geometry);
  return label;
}
}  // namespace

TFrmSplashScreen::TFrmSplashScreen(QWidget* parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
  setObjectName(QStringLiteral("FrmSplashScreen"));
  setWindowTitle(QStringLiteral("Loading"));
  setFixedSize(429, 230);
  setAutoFillBackground(true);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);

  Image1 = MakeLabel(this, "Image1", QRect(0, 0, 429, 230));
  Image1->setPixmap(SplashPicture());
  Image3 = MakeLabel(this, "Image3", QRect(0, 0, 429, 230));
  Image3->setPixmap(SplashPictureAlt());
  Image3->hide();

  Label3 = MakeLabel(this, "Label3", QRect(20, 130, 300, 22));
  QFont bold = Label3->font();
  bold.setBold(true);
  Label3->setFont(bold);
  QPalette white = Label3->palette();
  white.setColor(QPalette::WindowText, Qt::white);
  Label3->setPalette(white);

  Label1 = MakeLabel(this, "Label1", QRect(20, 196, 360, 20));
  Label1->setText(QStringLiteral("Loading..."));
  Label1->setPalette(white);
  Label2 = MakeLabel(this, "Label2", QRect(390, 196, 30, 20));
  Label2->setAlignment(Qt::AlignCenter);
  Label2->setPalette(white);

  ProgressBar1 = new QProgressBar(this);
  ProgressBar1->setObjectName(QStringLiteral("ProgressBar1"));
  ProgressBar1->setGeometry(20, 220, 389, 6);
  ProgressBar1->hide();

  Timer2 = new QTimer(this);
  Timer2->setObjectName(QStringLiteral("Timer2"));
  Timer2->setInterval(1000);
  connect(Timer2, &QTimer::timeout, this, &TFrmSplashScreen::Timer2Timer);
  Timer2->start();

  if (QScreen* screen = QGuiApplication::primaryScreen()) {
    const QRect area = screen->availableGeometry();
    move(area.center() - QPoint(width() / 2, height() / 2));
  }
  FormCreate();
}

void TFrmSplashScreen::FormCreate() {
  spinnerIndex = 1;
  Label2->repaint();
  repaint();
}

void TFrmSplashScreen::FormShow() {
  Image1->show();
  Image3->hide();
  Globals().ProgramVersion = GetProgramVersion().toStdString();
  Label3->setText(QStringLiteral("Version ") + QString::fromStdString(Globals().ProgramVersion));
  statusText = QStringLiteral("Loading...");
  Label1->setText(statusText);
  Label1->repaint();
  repaint();
}

void TFrmSplashScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TFrmSplashScreen::SetStatus(const QString& text) {
  statusText = text;
  Label1->setText(text);
  Label1->repaint();
  QCoreApplication::processEvents();
}

void TFrmSplashScreen::Timer2Timer() {
  static const char* const kSigns[4] = {"- -", "\\", "|", "/"};
  Label2->setText(QString::fromLatin1(kSigns[spinnerIndex & 3]));
  Label2->repaint();
  repaint();
  spinnerIndex = (spinnerIndex + 1) & 3;
}

}  // namespace vz
