/*
 * Routes progress, log lines and messages to registered targets, looked up anew at each call. The
 * targets are plain pointers that are not owned here, so one must be unregistered before it is
 * destroyed.
 */
#include "platform/core/progress.h"

namespace vz {
namespace {

class NullProgress final : public IProgress {
 public:
  void SetTotal(int64_t) override {}
  void Step(int64_t) override {}
};
class NullLog final : public ILog {
 public:
  void AddLine(const std::string&) override {}
};
class NullText final : public ITextSink {
 public:
  void SetText(const std::string&) override {}
};

NullProgress g_nullProgress;
NullLog g_nullLog;
NullText g_nullText;
IProgress* g_bar = nullptr;
IProgress* g_bar2 = nullptr;
ILog* g_memo = nullptr;
ITextSink* g_debug = nullptr;
IMessageTarget* g_messages = nullptr;

}  // namespace

// Sets both targets together; passing null for one removes it.
void SetProgressTargets(IProgress* bar, ILog* memo) {
  g_bar = bar;
  g_memo = memo;
}
void SetProgress2Target(IProgress* bar) { g_bar2 = bar; }
void SetDebugTextTarget(ITextSink* sink) { g_debug = sink; }
void SetMessageTarget(IMessageTarget* target) { g_messages = target; }

// With neither a message target nor a memo, the line goes to the null log and is dropped.
void EngineMessage(const std::string& text) {
  if (g_messages)
    g_messages->ShowError(text);
  else
    Log().AddLine(text);
}

IProgress& Progress() { return g_bar ? *g_bar : g_nullProgress; }
IProgress& Progress2() { return g_bar2 ? *g_bar2 : g_nullProgress; }
ILog& Log() { return g_memo ? *g_memo : g_nullLog; }
ITextSink& DebugText() { return g_debug ? *g_debug : g_nullText; }

}  // namespace vz
