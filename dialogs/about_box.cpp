#include "dialogs/about_box.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "dialogs/artwork.h"
#include "dialogs/dialog_texts.h"
#include "platform/file_version.h"

namespace vz {

namespace {
constexpr const char* kProductTitle = "Marvane Glimora - Vesta Strova Zide";

QLabel* NamedLabel(QWidget* parent, const char* name) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  return label;
}
}  // namespace

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("frmAbout"));
  setWindowTitle(QString::fromLatin1(kProductTitle));
  // CustomizeWindowHint drops the default title bar buttons, so just the title and the close
  // button named here remain.
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);
  // The dialog follows its layout's size hint, so a longer translated text resizes it and the user
  // can't.
  layout->setSizeConstraint(QLayout::SetFixedSize);

  Image1 = NamedLabel(this, "Image1");
  Image1->setPixmap(AboutPicture());
  layout->addWidget(Image1);
  Image3 = NamedLabel(this, "Image3");
  Image3->setPixmap(AboutEmblem());
  // A hidden widget takes no room in the layout, so the emblem leaves no gap.
  Image3->hide();
  layout->addWidget(Image3);

  Label1 = NamedLabel(this, "Label1");
  QFont bold = Label1->font();
  bold.setBold(true);
  Label1->setFont(bold);
  layout->addWidget(Label1);
  VersionTxt = NamedLabel(this, "VersionTxt");
  layout->addWidget(VersionTxt);
  CopyrightTxt = NamedLabel(this, "CopyrightTxt");
  CopyrightTxt->setText(QStringLiteral("Copyright \u00A9 Marvane. All rights reserved."));
  layout->addWidget(CopyrightTxt);
  CreditsTxt = NamedLabel(this, "CreditsTxt");
  CreditsTxt->setWordWrap(true);
  CreditsTxt->setText(
      QStringLiteral("This program uses:\n"
                     "Qt (LGPL version 3)\n"
                     "Little CMS (MIT licence)\n"
                     "LibRaw (LGPL version 2.1 or CDDL version 1.0)\n"
                     "ImageMagick (ImageMagick licence)\n"
                     "OpenCV (Apache licence 2.0)"));
  layout->addWidget(CreditsTxt);

  auto* row = new QHBoxLayout;
  Button1 = new QPushButton(this);
  Button1->setObjectName(QStringLiteral("Button1"));
  Button1->setDefault(true);
  row->addStretch();
  row->addWidget(Button1);
  layout->addLayout(row);
  connect(Button1, &QPushButton::clicked, this, &QDialog::accept);
  // The title line, version line and button have no text before this call.
  FormShow();
}

// Uses the widgets without null checks, so it must run after the constructor has made them.
void TfrmAbout::FormShow() {
  Image1->show();
  Image3->hide();
  setWindowTitle(QString::fromLatin1(kProductTitle));
  Button1->setText(DialogText(lang::Close_text));
  VersionTxt->setText(QStringLiteral("Version ") + GetFileVersionString());
  Label1->setText(QString::fromLatin1(kProductTitle));
}

void TfrmAbout::showEvent(QShowEvent* event) {
  FormShow();
  QDialog::showEvent(event);
}

}  // namespace vz
