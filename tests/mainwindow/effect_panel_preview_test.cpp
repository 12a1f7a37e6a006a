// The previews of the effect panels show on the view only: opening a panel
// and cancelling it leave the picture's pixels and history as they were.

#include <QListWidget>
#include <QPushButton>
#include <QTabWidget>

#include "mainwindow/canvas_fixture.h"
#include "platform/widgets/numeric_edit.h"
#include "support/layer_image.h"

namespace vz::testing {
namespace {

TEST_F(CanvasTest, EffectPanelPreviewsLeaveThePictureAlone) {
  Open(160, 120);
  form->PageControl1->setCurrentIndex(2);
  const auto output = [this] { return LayerImage(form->filter->Output(), 160, 120); };
  const QImage before = output();
  struct Row {
    QPushButton *opener, *cancel;
  } rows[] = {{form->btnSoftBlur, form->btnCancelEffect3},
              {form->btnUnsharp, form->btnCancelEffect1},
              {form->btnDust, form->btnCancelEffect2}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.opener->objectName().toStdString());
    // Values that change every pixel when they reach the picture.
    form->edtRadiusUnsharp->setValue(3.0);
    form->edtAmountUnsharp->setValue(300);
    QTest::mouseClick(r.opener, Qt::LeftButton);
    ASSERT_TRUE(r.cancel->isVisibleTo(form.get()));
    EXPECT_EQ(output(), before);
    EXPECT_FALSE(form->filter->Modified);
    QTest::mouseClick(r.cancel, Qt::LeftButton);
    EXPECT_EQ(output(), before);
    EXPECT_EQ(form->lstHistory->count(), 1);
  }
  // OK still sharpens the picture, in one step.
  QTest::mouseClick(form->btnUnsharp, Qt::LeftButton);
  form->edtRadiusUnsharp->setValue(3.0);
  form->edtAmountUnsharp->setValue(300);
  QTest::mouseClick(form->btnOkUnsharp, Qt::LeftButton);
  EXPECT_NE(output(), before);
  EXPECT_EQ(form->lstHistory->count(), 2);
  EXPECT_TRUE(boxes.errors.isEmpty()) << boxes.errors.join('\n').toStdString();
}

}  // namespace
}  // namespace vz::testing
