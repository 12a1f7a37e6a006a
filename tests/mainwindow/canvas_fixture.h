#pragma once
// The real window with a small generated picture open at 100 %, and mouse
// helpers that press, drag and release on Image1 at image points. A
// recording engine can be put between the canvas and the document.

#include <QAction>
#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "engine/my_filter.h"
#include "mainwindow/canvas_engine.h"
#include "mainwindow/form1_fixture.h"
#include "mainwindow/recording_canvas_engine.h"
#include "platform/core/random.h"
#include "platform/core/texts.h"
#include "platform/widgets/image_view.h"

namespace vz::testing {

// A language lookup from a fixed table.
class TableLookup final : public ITextLookup {
 public:
  std::map<std::string, std::string> texts;
  std::string Text(const std::string& key) const override {
    const auto it = texts.find(key);
    return it == texts.end() ? std::string() : it->second;
  }
};

class CanvasTest : public Form1Test {
 protected:
  void TearDown() override {
    if (form) form->SetCanvasEngine(nullptr);
    SetTextLookup(nullptr);
    Form1Test::TearDown();
  }

  // The window's test picture: R runs along x, G along y, B is (x + y) & 255.
  static QImage TestPicture(int w, int h) {
    QImage img(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        img.setPixel(x, y, qRgb(x * 255 / std::max(1, w - 1), y * 255 / std::max(1, h - 1), (x + y) & 0xFF));
    return img;
  }
  // The same picture as a document of its own (a second engine to compare).
  static std::shared_ptr<TMyFilter> MakePicture(int w, int h) { return Document(TestPicture(w, h)); }
  static std::shared_ptr<TMyFilter> Document(const QImage& img) {
    const int w = img.width(), h = img.height();
    std::vector<uint8_t> r(size_t(w) * h), g(r.size()), b(r.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const size_t i = size_t(y) * w + x;
        const QRgb c = img.pixel(x, y);
        r[i] = uint8_t(qRed(c));
        g[i] = uint8_t(qGreen(c));
        b[i] = uint8_t(qBlue(c));
      }
    return TMyFilter::Create(r.data(), g.data(), b.data(), w, h, nullptr);
  }

  // Starts the window and opens a generated W x H picture at 100 %.
  void Open(int w = 120, int h = 90) { OpenPicture(TestPicture(w, h)); }
  // Starts the window, opens Picture (saved as a BMP) through LoadImage and
  // shows it at 100 % around its centre.
  void OpenPicture(const QImage& picture) {
    Start();
    const QString path = dir.filePath(QStringLiteral("picture.bmp"));
    ASSERT_TRUE(picture.save(path, "BMP"));
    form->LoadImage(path);
    ASSERT_TRUE(form->filter);
    ASSERT_EQ(form->filter->GetWidth(), picture.width());
    form->SetZoom(100, picture.width() / 2, picture.height() / 2);
    // Key presses act only while the window is the active one.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitFor([this] { return QApplication::activeWindow() == form.get(); }, 5000));
    QCoreApplication::processEvents();
  }

  // Puts a recording engine (forwarding to the document) in the seam.
  RecordingCanvasEngine& Record() {
    inner = std::make_unique<FilterCanvasEngine>(form->filter);
    fake = std::make_unique<RecordingCanvasEngine>(inner.get());
    form->SetCanvasEngine(fake.get());
    return *fake;
  }

  QPoint Screen(TPoint image) const {
    return QPoint(form->viewOrigin.X + image.X * form->zoomPercent / 100,
                  form->viewOrigin.Y + image.Y * form->zoomPercent / 100);
  }
  void Press(TPoint p, Qt::KeyboardModifiers m = {}) { QTest::mousePress(form->Image1, Qt::LeftButton, m, Screen(p)); }
  void Release(TPoint p) { QTest::mouseRelease(form->Image1, Qt::LeftButton, {}, Screen(p)); }
  // A move with the left button held, as a real drag delivers it.
  void Drag(TPoint p) {
    const QPoint s = Screen(p);
    QMouseEvent e(QEvent::MouseMove, QPointF(s), form->Image1->mapToGlobal(QPointF(s)), Qt::NoButton, Qt::LeftButton,
                  Qt::NoModifier);
    QApplication::sendEvent(form->Image1, &e);
  }
  void Hover(TPoint p) {
    const QPoint s = Screen(p);
    QMouseEvent e(QEvent::MouseMove, QPointF(s), form->Image1->mapToGlobal(QPointF(s)), Qt::NoButton, Qt::NoButton,
                  Qt::NoModifier);
    QApplication::sendEvent(form->Image1, &e);
  }
  void Stroke(const std::vector<TPoint>& points) {
    Press(points.front());
    for (size_t i = 1; i < points.size(); ++i) Drag(points[i]);
    Release(points.back());
  }
  void RightClick(QPoint screen) {
    QTest::mousePress(form->Image1, Qt::RightButton, {}, screen);
    QTest::mouseRelease(form->Image1, Qt::RightButton, {}, screen);
  }

  std::unique_ptr<FilterCanvasEngine> inner;
  std::unique_ptr<RecordingCanvasEngine> fake;
};

}  // namespace vz::testing
