/*
 * Routes colour requests to Qt's dialog, or to a replacement while one is set.
 */
#include "platform/widgets/color_dialog.h"

#include <QColorDialog>

namespace vz {
namespace {

class RealColorDialog final : public ColorDialogs {
 public:
  std::optional<QColor> GetColor(const QColor& initial, QWidget* parent, const QString& title) override {
    const QColor c = QColorDialog::getColor(initial, parent, title, QColorDialog::DontUseNativeDialog);
    // QColorDialog reports a cancelled dialog as an invalid colour.
    if (!c.isValid()) return std::nullopt;
    return c;
  }
};

RealColorDialog g_real;
ColorDialogs* g_dialogs = nullptr;

}  // namespace

ColorDialogs& ColorDialog() { return g_dialogs ? *g_dialogs : g_real; }
// Only the pointer is kept, so a replacement must outlive its use.
void SetColorDialogs(ColorDialogs* dialogs) { g_dialogs = dialogs; }

}  // namespace vz
