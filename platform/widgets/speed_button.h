#pragma once
// Speed button: a checkable tool button with the original toolkit's group
// rules. Buttons with the same non-zero group index under the same parent
// form a group in which pressing one (by a click or by code) raises the
// others; a click on a pressed button raises it only when "all up" is
// allowed. Handlers connect to clicked(), which fires for user clicks only:
// a change by code fires nothing a handler listens to.

#include <QToolButton>

namespace vz {

class SpeedButton : public QToolButton {
  Q_OBJECT
  Q_PROPERTY(int groupIndex READ groupIndex WRITE setGroupIndex)
  Q_PROPERTY(bool allowAllUp READ allowAllUp WRITE setAllowAllUp)

 public:
  explicit SpeedButton(QWidget* parent = nullptr, int groupIndex = 0, bool allowAllUp = true);

  int groupIndex() const { return groupIndex_; }
  void setGroupIndex(int index);
  bool allowAllUp() const { return allowAllUp_; }
  void setAllowAllUp(bool allow) { allowAllUp_ = allow; }

  // The original's Down: pressing raises the other buttons of the group.
  bool isPressed() const { return isChecked(); }
  void setPressed(bool pressed);

 protected:
  void nextCheckState() override;

 private:
  void RaiseGroupSiblings();

  int groupIndex_ = 0;
  bool allowAllUp_ = true;
};

}  // namespace vz
