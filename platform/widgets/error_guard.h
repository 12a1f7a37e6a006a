#pragma once
// The error box of the program. No exception may unwind through Qt's frames:
// handlers that the windows connect run inside Guarded(), which catches at the
// handler boundary, and GuardedApplication::notify catches whatever is left.
// Either way the text is shown in the error box and the program goes on.
//
// The box is posted to the event loop, so it never opens inside a paint or a
// mouse grab; only one is open at a time (a repeat of the text that is open
// is only logged, another text waits its turn).

#include <QApplication>
#include <QString>
#include <concepts>
#include <exception>
#include <functional>
#include <new>
#include <utility>

namespace vz {

// Posts an error box with `text`.
void ShowErrorBox(const QString& text);
// The text of the exception in flight: std::bad_alloc "Out of memory.",
// std::exception its what() as UTF-8, anything else "Unknown error.".
QString CurrentExceptionText();

template <typename F>
void Guarded(F&& f) noexcept {
  try {
    std::forward<F>(f)();
  } catch (...) {
    ShowErrorBox(CurrentExceptionText());
  }
}

// Wraps a handler so that it runs inside Guarded(): connect(x, &X::sig, this, Guard([this] { ... })).
template <typename F>
auto Guard(F f) {
  // Constrained so that Qt can find out how many signal arguments it takes.
  return [f = std::move(f)]<typename... A>(A && ... args) requires std::invocable<const F&, A...> {
    Guarded([&] { f(std::forward<A>(args)...); });
  };
}

class GuardedApplication : public QApplication {
 public:
  GuardedApplication(int& argc, char** argv) : QApplication(argc, argv) {}
  bool notify(QObject* receiver, QEvent* event) override;
  // What notify does around the delivery: an exception shows the error box
  // and the event counts as not handled.
  static bool DeliverGuarded(const std::function<bool()>& deliver) noexcept;
};

}  // namespace vz
