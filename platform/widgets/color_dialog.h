#pragma once
// The one seam through which the program asks the user for a colour (Qt's
// own colour dialog, never the platform's). Tests replace it with a
// recording one.

#include <QColor>
#include <QString>
#include <optional>

class QWidget;

namespace vz {

class ColorDialogs {
 public:
  virtual ~ColorDialogs() = default;
  // The chosen colour, or nothing when the dialog is cancelled.
  virtual std::optional<QColor> GetColor(const QColor& initial, QWidget* parent, const QString& title) = 0;
};

// The current seam (the real dialog unless replaced).
ColorDialogs& ColorDialog();
// Replaces the seam; nullptr restores the real dialog. Not owned.
void SetColorDialogs(ColorDialogs* dialogs);

}  // namespace vz
