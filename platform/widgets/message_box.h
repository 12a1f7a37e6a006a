#pragma once
// The one seam through which every message box of the program goes (plain
// information, error, question). Tests replace it with a recording one.
// Boxes are titled with the application title, a process-wide text (empty
// unless a language file sets it).

#include <QString>

namespace vz {

enum class MsgButtons { YesNo, YesNoCancel, OkCancel };
enum class MsgAnswer { Ok, Cancel, Yes, No };

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual void Message(const QString& text) = 0;
  virtual void Error(const QString& text) = 0;
  virtual MsgAnswer Question(const QString& text, MsgButtons buttons) = 0;
};

// The current seam (the real boxes unless replaced).
MessageBoxes& Boxes();
// Replaces the seam; nullptr restores the real boxes. Not owned.
void SetMessageBoxes(MessageBoxes* boxes);

QString& ApplicationTitle();

// Shorthands.
inline void ShowMessage(const QString& text) { Boxes().Message(text); }
inline MsgAnswer AskQuestion(const QString& text, MsgButtons buttons) { return Boxes().Question(text, buttons); }

}  // namespace vz
