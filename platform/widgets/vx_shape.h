#pragma once
// The shape-handle control that sits over the canvas (layer frame, eyebrow
// curves). This is its shell: it reports the mouse like the canvas does; the
// drawing and the hit tests are added with the handle-control work.

#include <QWidget>

namespace vz {

class TVxShape : public QWidget {
  Q_OBJECT

 public:
  explicit TVxShape(QWidget* parent = nullptr);

 signals:
  void mousePressed(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);
  void mouseMoved(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers, int x, int y);
  void mouseReleased(Qt::MouseButton button, Qt::KeyboardModifiers modifiers, int x, int y);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
};

}  // namespace vz
