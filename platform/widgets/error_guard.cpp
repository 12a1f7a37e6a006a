/*
 * Queues error texts and shows them one at a time from the event loop, and turns exceptions caught
 * at Qt's edge into such texts. ShowErrorBox logs and queues, a zero-delay timer runs ShowNext,
 * and ShowNext posts itself again while texts are waiting.
 */
#include "platform/widgets/error_guard.h"

#include <QPointer>
#include <QTimer>
#include <deque>

#include "platform/core/progress.h"
#include "platform/widgets/message_box.h"

namespace vz {
namespace {

struct ErrorQueue {
  bool open = false;
  QString current;
  std::deque<QString> waiting;
};

ErrorQueue& Queue() {
  static ErrorQueue q;
  return q;
}

void ShowNext() {
  ErrorQueue& q = Queue();
  // A box that runs its own event loop lets another timer land here; the open flag turns that call
  // away and its text stays queued until the box closes.
  if (q.open || q.waiting.empty()) return;
  q.current = q.waiting.front();
  q.waiting.pop_front();
  q.open = true;
  try {
    Boxes().Error(q.current);
  } catch (...) {
  }
  q.open = false;
  q.current.clear();
  if (!q.waiting.empty()) QTimer::singleShot(0, qApp, &ShowNext);
}

}  // namespace

void ShowErrorBox(const QString& text) {
  ErrorQueue& q = Queue();
  Log().AddLine("Error: " + text.toStdString());
  if (q.open && q.current == text) return;
  for (const QString& w : q.waiting) {
    if (w == text) return;
  }
  q.waiting.push_back(text);
  if (QCoreApplication::instance() == nullptr) return;
  QTimer::singleShot(0, QCoreApplication::instance(), &ShowNext);
}

QString CurrentExceptionText() {
  try {
    // Rethrows the exception being handled in order to sort it by type, so call this from inside a
    // catch block; with none in flight a bare throw ends the program.
    throw;
  } catch (const std::bad_alloc&) {
    return QStringLiteral("Out of memory.");
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("Unknown error.");
  }
}

bool GuardedApplication::DeliverGuarded(const std::function<bool()>& deliver) noexcept {
  try {
    return deliver();
  } catch (...) {
    ShowErrorBox(CurrentExceptionText());
    return false;
  }
}

bool GuardedApplication::notify(QObject* receiver, QEvent* event) {
  return DeliverGuarded([&] { return QApplication::notify(receiver, event); });
}

}  // namespace vz
