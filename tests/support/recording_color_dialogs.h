#pragma once
// A colour-dialog seam for GUI tests: records the colour each request
// started from and answers with a preset colour (nothing: Cancel).
// Installed for its lifetime.

#include <QColor>
#include <QList>
#include <optional>

#include "platform/widgets/color_dialog.h"

namespace vz::testing {

class RecordingColorDialogs final : public ColorDialogs {
 public:
  RecordingColorDialogs() { SetColorDialogs(this); }
  ~RecordingColorDialogs() override { SetColorDialogs(nullptr); }

  std::optional<QColor> GetColor(const QColor& initial, QWidget*, const QString&) override {
    initials << initial;
    return answer;
  }

  QList<QColor> initials;
  std::optional<QColor> answer;
};

}  // namespace vz::testing
