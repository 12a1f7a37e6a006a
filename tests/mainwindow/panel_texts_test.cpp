// The tone and effect panels and the preferences dialog in English and in
// Thai (the shipped language files): no caption is cut off by its control,
// and no two visible controls of a panel or group overlap.

#include <QAbstractButton>
#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include "dialogs/properties_dialog.h"
#include "dialogs/secondary_forms.h"
#include "form1_fixture.h"
#include "platform/widgets/image_view.h"

namespace vz::testing {
namespace {

// The width a caption needs in its control.
int Needed(QWidget* w) {
  if (auto* b = qobject_cast<QCheckBox*>(w)) return b->text().isEmpty() ? 0 : b->sizeHint().width();
  if (auto* b = qobject_cast<QRadioButton*>(w)) return b->text().isEmpty() ? 0 : b->sizeHint().width();
  if (auto* b = qobject_cast<QAbstractButton*>(w))
    return b->text().isEmpty() ? 0 : b->fontMetrics().horizontalAdvance(b->text()) + 8;
  if (auto* g = qobject_cast<QGroupBox*>(w))
    return g->title().isEmpty() ? 0 : g->fontMetrics().horizontalAdvance(g->title()) + 8;
  if (auto* l = qobject_cast<QLabel*>(w)) {
    if (l->text().isEmpty() || l->wordWrap()) return 0;
    return l->fontMetrics().horizontalAdvance(l->text());
  }
  return 0;
}

// Where a control draws: a top-aligned wrapped label only as far down as
// its text reaches.
QRect Drawn(QWidget* w) {
  auto* l = qobject_cast<QLabel*>(w);
  if (!l || !l->wordWrap() || !(l->alignment() & Qt::AlignTop)) return w->geometry();
  return QRect(w->pos(), QSize(w->width(), std::min(w->height(), l->heightForWidth(w->width()))));
}

// Every cut caption and every overlapping pair of visible siblings under Root.
QStringList Faults(QWidget* root) {
  QStringList out;
  const auto name = [](QWidget* w) {
    const auto* b = qobject_cast<QAbstractButton*>(w);
    const auto* l = qobject_cast<QLabel*>(w);
    return w->objectName() + QStringLiteral(" \"") + (b ? b->text() : l ? l->text() : QString()) + QStringLiteral("\"");
  };
  QList<QWidget*> all = root->findChildren<QWidget*>();
  all.prepend(root);
  for (QWidget* w : all) {
    if (w != root && !w->isVisibleTo(root)) continue;
    if (auto* l = qobject_cast<QLabel*>(w);
        l && l->wordWrap() && !l->text().isEmpty() && l->heightForWidth(l->width()) > l->height())
      out << QStringLiteral("wrapped text too tall: ") + name(w);
    const int need = Needed(w);
    if (need > w->width()) out << QStringLiteral("cut: %1 needs %2, has %3").arg(name(w)).arg(need).arg(w->width());
    // An empty label draws nothing.
    const auto drawn = [root](QWidget* k) {
      const auto* l = qobject_cast<QLabel*>(k);
      return k->isVisibleTo(root) && !k->isWindow() && !(l && l->text().isEmpty() && l->pixmap().isNull());
    };
    QList<QWidget*> kids;
    for (QObject* o : w->children())
      if (auto* k = qobject_cast<QWidget*>(o); k && drawn(k)) kids << k;
    for (int i = 0; i < kids.size(); ++i)
      for (int j = i + 1; j < kids.size(); ++j)
        if (Drawn(kids[i]).intersects(Drawn(kids[j])))
          out << QStringLiteral("overlap: %1 and %2").arg(name(kids[i]), name(kids[j]));
  }
  return out;
}

class PanelTextsTest : public Form1Test {};

TEST_F(PanelTextsTest, CaptionsFitAndControlsDoNotOverlapInEnglishAndThai) {
  Start();
  ASSERT_TRUE(QFileInfo::exists(QString::fromStdString(Globals().LanguageFolder) + QStringLiteral("Thai.lng")));
  for (const int language : {1, 0}) {
    SCOPED_TRACE(language == 0 ? "Thai" : "English");
    form->SwitchLanguage(language);
    for (QWidget* panel : {form->PanelLevels, form->PanelAdjustColor, form->PanelUnsharp, form->PanelSoftBlur,
                           form->PanelDust, form->PanelSepia, form->PanelShadowH}) {
      const QStringList faults = Faults(panel);
      EXPECT_TRUE(faults.isEmpty()) << panel->objectName().toStdString() << ":\n" << faults.join('\n').toStdString();
    }
    // The sepia panel's decorative strip is drawn (a ramp, dark to light).
    const QImage& strip = form->imgSepia->Bitmap();
    ASSERT_EQ(strip.size(), form->imgSepia->size());
    EXPECT_LT(qGray(strip.pixel(0, 0)), qGray(strip.pixel(strip.width() - 1, 0)));
    ASSERT_NE(frmProperties, nullptr);
    frmProperties->show();
    QCoreApplication::processEvents();
    const QStringList faults = Faults(frmProperties);
    EXPECT_TRUE(faults.isEmpty()) << "preferences:\n" << faults.join('\n').toStdString();
    frmProperties->reject();
  }
}

}  // namespace
}  // namespace vz::testing
