#pragma once
// A message-box seam for GUI tests: records every box instead of showing it
// and answers questions with a preset answer. Installed for its lifetime.

#include <QCoreApplication>
#include <QString>
#include <QStringList>

#include "platform/widgets/message_box.h"

namespace vz::testing {

class RecordingMessageBoxes final : public MessageBoxes {
 public:
  RecordingMessageBoxes() { SetMessageBoxes(this); }
  ~RecordingMessageBoxes() override {
    // Error boxes are posted to the event loop: deliver the ones still
    // waiting here rather than to the real boxes, which would block a test.
    QCoreApplication::processEvents();
    SetMessageBoxes(nullptr);
  }

  void Message(const QString& text) override { messages << text; }
  void Error(const QString& text) override {
    errors << text;
    if (onError) onError();
  }
  MsgAnswer Question(const QString& text, MsgButtons) override {
    questions << text;
    return answer;
  }

  QStringList messages;
  QStringList errors;
  QStringList questions;
  MsgAnswer answer = MsgAnswer::Yes;
  void (*onError)() = nullptr;
};

}  // namespace vz::testing
