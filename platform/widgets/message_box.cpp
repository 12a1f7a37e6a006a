/*
 * Shows the program's messages, errors and questions as modal Qt boxes, behind a replaceable
 * object. Boxes() returns the replacement if one is set and g_real otherwise; the three calls of
 * the built-in class all end in Show, which blocks until the box is answered.
 */
#include "platform/widgets/message_box.h"

#include <QApplication>
#include <QMessageBox>

namespace vz {
namespace {

class RealBoxes final : public MessageBoxes {
 public:
  void Message(const QString& text) override { Show(QMessageBox::Information, text, QMessageBox::Ok); }
  void Error(const QString& text) override { Show(QMessageBox::Critical, text, QMessageBox::Ok); }
  MsgAnswer Question(const QString& text, MsgButtons buttons) override {
    QMessageBox::StandardButtons b = QMessageBox::Yes | QMessageBox::No;
    if (buttons == MsgButtons::YesNoCancel) b |= QMessageBox::Cancel;
    // OkCancel replaces the Yes and No set above, while YesNoCancel adds to it.
    if (buttons == MsgButtons::OkCancel) b = QMessageBox::Ok | QMessageBox::Cancel;
    switch (Show(QMessageBox::Question, text, b)) {
      case QMessageBox::Yes:
        return MsgAnswer::Yes;
      case QMessageBox::No:
        return MsgAnswer::No;
      case QMessageBox::Ok:
        return MsgAnswer::Ok;
      // Any result other than Yes, No or Ok counts as Cancel, the answer that agrees to nothing.
      default:
        return MsgAnswer::Cancel;
    }
  }

 private:
  static int Show(QMessageBox::Icon icon, const QString& text, QMessageBox::StandardButtons buttons) {
    // A disabled window would disable its box too (a long command shows a
    // message while it keeps the window disabled): such a box gets no parent.
    QWidget* active = QApplication::activeWindow();
    QWidget* parent = active && active->isEnabled() ? active : nullptr;
    QMessageBox box(icon, ApplicationTitle(), text, buttons, parent);
    // Without this Qt guesses the format, and a text that looks like HTML would be shown as
    // markup.
    box.setTextFormat(Qt::PlainText);
    return box.exec();
  }
};

RealBoxes g_real;
MessageBoxes* g_boxes = nullptr;

}  // namespace

MessageBoxes& Boxes() { return g_boxes ? *g_boxes : g_real; }
void SetMessageBoxes(MessageBoxes* boxes) { g_boxes = boxes; }

QString& ApplicationTitle() {
  static QString title;
  return title;
}

}  // namespace vz
