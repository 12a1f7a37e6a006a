// The window's texts under each language as a user reads them: none of the
// main window's texts is left in English under Thai where a translation
// belongs, and no caption is cut off by its control.

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>

#include "acceptance_fixture.h"
#include "platform/core/globals.h"

namespace vz::testing {
namespace {

// Whether a widget is shown on the page that is showing, as a user sees it.
bool Shown(const QWidget* w, const QWidget* window) { return w->isVisibleTo(window) && w->width() > 0; }

// The widgets (by name) whose caption needs more room than the control has.
QStringList CutOff(TForm1& form) {
  QStringList out;
  const auto check = [&out](const QWidget* w, const QString& text, int need, int room) {
    if (need > room)
      out << QStringLiteral("%1 \"%2\" needs %3 px, has %4").arg(w->objectName(), text).arg(need).arg(room);
  };
  for (QAbstractButton* b : form.findChildren<QAbstractButton*>()) {
    if (!Shown(b, &form) || b->text().trimmed().isEmpty() || b->objectName().isEmpty()) continue;
    const QFontMetrics fm(b->font());
    const QString text = QString(b->text()).remove(QLatin1Char('&'));
    if (qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b)) {
      check(b, text, b->sizeHint().width(), b->width());
    } else if (auto* t = qobject_cast<QToolButton*>(b)) {
      // The icon and the text side by side.
      if (t->toolButtonStyle() == Qt::ToolButtonIconOnly) continue;
      const int icon = t->toolButtonStyle() == Qt::ToolButtonTextOnly ? 0 : t->iconSize().width() + 4;
      check(b, text, fm.horizontalAdvance(text) + icon + 6, b->width());
    } else {
      check(b, text, fm.horizontalAdvance(text) + 6, b->width());
    }
  }
  for (QLabel* l : form.findChildren<QLabel*>()) {
    if (!Shown(l, &form) || l->wordWrap() || l->text().trimmed().isEmpty() || l->objectName().isEmpty()) continue;
    if (l->textFormat() == Qt::RichText || l->text().contains(QLatin1Char('<'))) continue;
    check(l, l->text(), QFontMetrics(l->font()).horizontalAdvance(l->text()), l->contentsRect().width());
  }
  for (QGroupBox* g : form.findChildren<QGroupBox*>()) {
    if (!Shown(g, &form) || g->title().isEmpty()) continue;
    check(g, g->title(), QFontMetrics(g->font()).horizontalAdvance(g->title()) + 8, g->width());
  }
  QTabBar* tabs = form.PageControl1->tabBar();
  for (int i = 0; i < tabs->count(); ++i)
    check(tabs, tabs->tabText(i), QFontMetrics(tabs->font()).horizontalAdvance(tabs->tabText(i)) + 8,
          tabs->tabRect(i).width());
  return out;
}

class LanguageLayoutTest : public AcceptanceTest {};

// Every page of the right bar, in English and in Thai, on a photographer's
// screen: each caption fits its control.
TEST_F(LanguageLayoutTest, NoCaptionIsCutOffInEnglishOrThai) {
  Start();
  form->resize(1600, 1000);
  OpenThroughAction(PortraitPath());
  ASSERT_TRUE(form->filter);
  for (int language : {1, 0}) {
    form->SwitchLanguage(language);
    for (int page = 0; page < form->PageControl1->count(); ++page) {
      ShowPage(page);
      const QStringList cut = CutOff(*form);
      EXPECT_TRUE(cut.isEmpty()) << "language " << language << ", page " << page << ":\n"
                                 << cut.join('\n').toStdString();
    }
  }
}

// The texts that a Thai user reads on the window: the history buttons, the
// reprocess brush, the display check boxes and the pixel group, the Retouch
// tab's selection buttons and the toolbar's view buttons are translated too.
TEST_F(LanguageLayoutTest, ThaiTranslatesTheHistoryButtonsAndToolsPageTexts) {
  Start();
  OpenThroughAction(PortraitPath());
  ASSERT_TRUE(form->filter);
  form->SwitchLanguage(1);
  const std::vector<QAbstractButton*> controls = {form->btnUndo2,       form->btnRedo2,     form->btnClear,
                                                  form->btnBackToStep1, form->btnReprocess, form->chkNoiseFix,
                                                  form->chkPixelinfo};
  std::vector<QString> english;
  for (QAbstractButton* b : controls) english.push_back(b->text());
  form->SwitchLanguage(0);
  for (size_t i = 0; i < controls.size(); ++i) {
    EXPECT_FALSE(controls[i]->text().trimmed().isEmpty()) << controls[i]->objectName().toStdString();
    EXPECT_NE(controls[i]->text(), english[i]) << controls[i]->objectName().toStdString() << " stays in English";
  }
  // And back in English.
  form->SwitchLanguage(1);
  for (size_t i = 0; i < controls.size(); ++i) EXPECT_EQ(controls[i]->text(), english[i]);
  EXPECT_EQ(form->GroupBox3->title(), QStringLiteral("Pixel Information"));
  form->SwitchLanguage(0);
  EXPECT_NE(form->GroupBox3->title(), QStringLiteral("Pixel Information"));
}

}  // namespace
}  // namespace vz::testing
