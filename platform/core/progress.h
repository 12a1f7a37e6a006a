#pragma once
// Progress and log targets that long raster and engine operations report to,
// and the target of the engine's messages to the user. The main window adapts
// them to its progress bar, its log memo and its error boxes. Without
// targets the accessors return do-nothing objects, so callers never test for
// null. They are used only from the thread that called the operation.

#include <cstdint>
#include <string>

namespace vz {

class IProgress {
 public:
  virtual ~IProgress() = default;
  virtual void SetTotal(int64_t parts) = 0;
  virtual void Step(int64_t parts = 1) = 0;
};

class ILog {
 public:
  virtual ~ILog() = default;
  virtual void AddLine(const std::string& text) = 0;
};

class ITextSink {
 public:
  virtual ~ITextSink() = default;
  virtual void SetText(const std::string& text) = 0;
};

class IMessageTarget {
 public:
  virtual ~IMessageTarget() = default;
  // An error box with an OK button.
  virtual void ShowError(const std::string& text) = 0;
};

// ProgressBar and LogMemo.
void SetProgressTargets(IProgress* bar, ILog* memo);
// ProgressBar2 (the same bar in the main window).
void SetProgress2Target(IProgress* bar);
// DebugEdit.
void SetDebugTextTarget(ITextSink* sink);

// The engine's messages; null restores the default.
void SetMessageTarget(IMessageTarget* target);
// Shows Text through the message target; without one it becomes a log line.
void EngineMessage(const std::string& text);

IProgress& Progress();
IProgress& Progress2();
ILog& Log();
ITextSink& DebugText();

}  // namespace vz
