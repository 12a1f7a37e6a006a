/*
 * Asks a yes-or-no question in a small modal form and returns the answer as a bool.
 * AskCmsFirstTime is the entry: it calls the installed hook if there is one, otherwise it runs the
 * form, whose constructor builds the widgets and then loads the label texts through FormShow.
 */
#include "dialogs/cms_first_time.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/core/globals.h"
#include "platform/core/texts.h"

namespace vz {
namespace {
// A function-local static is built on first use, so the hook can be set at any time, even during
// static initialisation.
CmsFirstTimeHook& Hook() {
  static CmsFirstTimeHook hook;
  return hook;
}
}  // namespace

TFrmCMSFirstTime::TFrmCMSFirstTime(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("FrmCMSFirstTime"));
  setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
  setWindowTitle(QStringLiteral("Marvane Glimora - Vesta Strova Zide"));
  setFixedSize(353, 161);
  auto* layout = new QVBoxLayout(this);
  Label1 = new QLabel(this);
  Label2 = new QLabel(this);
  Label3 = new QLabel(this);
  for (QLabel* l : {Label1, Label2, Label3}) {
    l->setWordWrap(true);
    layout->addWidget(l);
  }
  Label1->setObjectName(QStringLiteral("Label1"));
  Label2->setObjectName(QStringLiteral("Label2"));
  Label3->setObjectName(QStringLiteral("Label3"));
  auto* buttons = new QHBoxLayout;
  BitBtn1 = new QPushButton(QStringLiteral("&Yes"), this);
  BitBtn2 = new QPushButton(QStringLiteral("&No"), this);
  BitBtn1->setObjectName(QStringLiteral("BitBtn1"));
  BitBtn2->setObjectName(QStringLiteral("BitBtn2"));
  // Without auto-default, "&Yes" does not become the default button when it gets the focus, so
  // Enter still answers No; Space or a click is needed for Yes.
  BitBtn1->setAutoDefault(false);
  BitBtn2->setDefault(true);
  buttons->addStretch(1);
  buttons->addWidget(BitBtn1);
  buttons->addWidget(BitBtn2);
  layout->addLayout(buttons);
  connect(BitBtn1, &QPushButton::clicked, this, &QDialog::accept);
  // Escape rejects the dialog: the same answer as No.
  connect(BitBtn2, &QPushButton::clicked, this, &QDialog::reject);
  FormShow();
}

void TFrmCMSFirstTime::FormShow() {
  // The language file of the language chosen at start-up (the window has
  // already read "config.ini").
  SelectLanguageFile();
  Label1->setText(QString::fromStdString(ReadLanguageText(lang::CMSaskFirstTime_caption)));
  Label2->setText(QString::fromStdString(ReadLanguageText(lang::CMSaskFirstTime_Yes_msg)));
  Label3->setText(QString::fromStdString(ReadLanguageText(lang::CMSaskFirstTime_No_msg)));
}

void SetCmsFirstTimeHook(CmsFirstTimeHook hook) { Hook() = std::move(hook); }

bool AskCmsFirstTime() {
  if (Hook()) return Hook()();
  TFrmCMSFirstTime form;
  // Only accept() gives true; every other way of ending the form counts as No.
  return form.exec() == QDialog::Accepted;
}

}  // namespace vz
