#pragma once
// The real window with a real portrait open, and what a user sees of it.

#include <QAbstractButton>
#include <QAction>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QTabBar>
#include <QTabWidget>
#include <cstdlib>

#include "engine/my_filter.h"
#include "mainwindow/canvas_fixture.h"
#include "platform/widgets/track_bar.h"
#include "raster/kel_layer.h"
#include "support/layer_image.h"

namespace vz::testing {

// astronaut.png of Debian's python3-skimage: a public-domain portrait.
inline QString PortraitPath() { return QStringLiteral("/usr/lib/python3/dist-packages/skimage/data/astronaut.png"); }

class AcceptanceTest : public CanvasTest {
 protected:
  // Opens the file through the Open action, as a user picks it in the dialog.
  void OpenThroughAction(const QString& path) {
    fileDialogs.openNames.push_back(path);
    form->Fileopen1->trigger();
    QCoreApplication::processEvents();
  }
  QImage Output() const {
    return LayerImage(form->filter->Output(), form->filter->Output().Width(), form->filter->Output().Height());
  }
  QStringList AllBoxes() const { return boxes.messages + boxes.errors; }

  // What the view shows: Image1's bytes over its client rectangle.
  QImage ViewBytes() const {
    QCoreApplication::processEvents();
    return form->Image1->Bitmap().copy(0, 0, form->Image1->width(), form->Image1->height());
  }
  QStringList HistoryCaptions() const {
    QStringList out;
    for (int i = 0; i < form->lstHistory->count(); ++i) out << form->lstHistory->item(i)->text();
    return out;
  }

  // A real click on a button (or speed button).
  void Click(QAbstractButton* b) {
    ASSERT_TRUE(b->isEnabled()) << b->objectName().toStdString() << " is disabled";
    QTest::mouseClick(b, Qt::LeftButton);
    QCoreApplication::processEvents();
  }
  // A real click on the tab of a page of the right bar.
  void ShowPage(int index) {
    QTabBar* bar = form->PageControl1->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
    QCoreApplication::processEvents();
  }
  // A real click on a track bar at the x that jumps to Position.
  void ClickBar(TrackBar* bar, int position) {
    int at = -1;
    for (int x = 0; x < bar->width() && at < 0; ++x) {
      const std::optional<int> t = bar->JumpTarget(x);
      if (t && *t == position) at = x;
    }
    ASSERT_GE(at, 0) << bar->objectName().toStdString() << " cannot jump to " << position;
    QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(at, bar->height() / 2));
    QCoreApplication::processEvents();
    ASSERT_EQ(bar->position(), position) << bar->objectName().toStdString();
  }
  // The point of a track bar whose jump lands nearest to Wanted (bars with a
  // fine range cannot jump to every position).
  QPoint BarPointNear(TrackBar* bar, int wanted) {
    int best = -1, bestX = -1;
    for (int x = 0; x < bar->width(); ++x) {
      const std::optional<int> t = bar->JumpTarget(x);
      if (t && (best < 0 || std::abs(*t - wanted) < std::abs(best - wanted))) best = *t, bestX = x;
    }
    EXPECT_GE(best, 0) << bar->objectName().toStdString() << " has no jump";
    return QPoint(std::max(bestX, 0), bar->height() / 2);
  }
  // A real click on a track bar at the x whose jump lands nearest to Wanted;
  // the position reached is returned.
  int ClickBarNear(TrackBar* bar, int wanted) {
    const QPoint at = BarPointNear(bar, wanted);
    const std::optional<int> target = bar->JumpTarget(at.x());
    if (target) ClickBar(bar, *target);
    return target.value_or(-1);
  }
  // A real click on a row of the history list.
  void ClickHistoryRow(int row) {
    QListWidget* list = form->lstHistory;
    list->scrollToItem(list->item(row));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
    QCoreApplication::processEvents();
  }
};

}  // namespace vz::testing
