#pragma once
// Small drawn icons for the tool column and the tool bar.

#include <QIcon>

namespace vz {

enum class ToolIcon {
  Hand,
  Zoom,
  FaceWidth,
  SelectBrush,
  EraseSelection,
  Warp,
  Slim,
  Shrink,
  Grow,
  Restore,
  Mask,
  EraseMask,
  SwirlCW,
  SwirlCCW,
  Mouth,
  RotateCW,
  RotateCCW,
  ZoomIn,
  ZoomOut,
  ZoomFit
};

QIcon MakeToolIcon(ToolIcon kind);

}  // namespace vz
