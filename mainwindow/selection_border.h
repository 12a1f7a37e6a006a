#pragma once
// TSelectionBorder: the marching-ants outline of the main selection, drawn
// straight into the view bitmap.
//
// Build lists the border pixels of the selection mask (edges) once per
// selection change: an unselected inner pixel beside a selected one (mask
// >= 128) gets a line on each side facing a selected neighbour, and a
// selected pixel on the picture's frame (mask > 128) a line on its outer
// side. Scale maps every edge to the zoomed picture once per zoom change,
// and Draw paints the outline's screen points, in edge order, black when bit
// 2 of the point's phase is set and white otherwise. The phase starts at the
// edge's (x + y) as a byte and Step adds one to it, so the runs of four
// pixels move one pixel along x + y on every step and repeat after eight.
//
// Memory: the screen points are not stored one by one (at 1600 % one edge
// side is 16 points and a complex selection gives tens of millions). Scale
// keeps one record per edge, the edge's zoomed box, and the points of an
// edge are generated from it in their order: side 1 (top row), 2 (right
// column), 4 (left column), 8 (bottom row). Every point of an edge has the
// edge's phase, so an edge paints one colour; where edges overlap (below
// 100 %) the later edge wins, as in a plain loop over the points. The step
// is one offset added to every phase; Scale restarts it.
//
// At 100 % and below every side of an edge is the same single pixel, and
// edges share pixels. Scale then also lists each screen pixel once with its
// last edge (the one a plain loop over the points leaves there), sorted by
// row, so that a draw writes every pixel once and in memory order.
//
// The lists never shrink. Build leaves the scaled records alone until the
// next Scale; Erase reads the edge list at the scaled record's index, which
// therefore always stays inside the edge list's storage.

#include <QImage>
#include <cstdint>
#include <vector>

#include "platform/core/rect.h"

namespace vz {

class TKelLayer;
class TKelSelect;

class TSelectionBorder {
 public:
  // Side bits of an edge.
  static constexpr uint8_t SideTop = 1;
  static constexpr uint8_t SideRight = 2;
  static constexpr uint8_t SideLeft = 4;
  static constexpr uint8_t SideBottom = 8;
  // The two outline colours as 32-bit view pixels (byte 3 = 0xFF).
  static constexpr uint32_t Black = 0xFF000000u;
  static constexpr uint32_t White = 0xFFFFFFFFu;

  struct TEdge {
    int32_t x = 0;
    int32_t y = 0;
    uint8_t sides = 0;
  };
  // One screen point as the outline defines it (generated on request).
  struct TScreenPoint {
    int32_t x = 0;
    int32_t y = 0;
    int32_t edge = 0;
    uint8_t phase = 0;
    friend bool operator==(const TScreenPoint&, const TScreenPoint&) = default;
  };

  // An outline for a Width x Height picture; both lists start with room for
  // 2 (Width + Height) entries.
  TSelectionBorder(int32_t width, int32_t height);

  int32_t GetWidth() const { return width_; }
  int32_t GetHeight() const { return height_; }

  // Rebuilds the edge list from the selection's mask, read in image
  // coordinates over 0..Width-1 x 0..Height-1 (0 outside the mask plane).
  // An inactive selection gives no edges.
  void Build(const TKelSelect& selection);
  // Rebuilds the screen points for a zoom percentage (1..1600) and restarts
  // every phase at its edge's (x + y).
  void Scale(int32_t zoom);
  // Paints the screen points at (origin + point) into `bitmap` (32 bits per
  // pixel), only inside 0..clientWidth-1 x 0..clientHeight-1 (and the
  // bitmap). Returns the bounding rectangle of the pixels written (empty
  // when none).
  TRect Draw(QImage& bitmap, int32_t clientWidth, int32_t clientHeight, TPoint origin) const;
  // Repaints the same pixels with the blue, green and red bytes of the
  // layer's planes, read by array index at the point's edge pixel; a point
  // whose edge pixel lies outside the planes' arrays is left as it is.
  TRect Erase(QImage& bitmap, int32_t clientWidth, int32_t clientHeight, TPoint origin, const TKelLayer& layer) const;
  // Advances the animation: steps and every phase grow by one (bytes).
  void Step();

  int32_t EdgeCount() const { return edgeCount_; }
  const TEdge& EdgeAt(int32_t i) const { return edges_[static_cast<std::size_t>(i)]; }
  // Storage lengths of the edge list (never shrinks).
  std::size_t EdgeCapacity() const { return edges_.size(); }
  // The number of screen points of the last Scale.
  int64_t ScreenCount() const { return screenCount_; }
  // The length of the screen list as the doubling rule grows it.
  int64_t ScreenCapacity() const { return screenCapacity_; }
  uint8_t Steps() const { return steps_; }
  int32_t Zoom() const { return zoom_; }
  // Every screen point in order, with its current phase.
  std::vector<TScreenPoint> ScreenPoints() const;
  // Bytes held by the two lists.
  std::size_t MemoryBytes() const;

 private:
  // The zoomed box of one edge: its points lie on the box's sides.
  struct TRun {
    int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    uint8_t sides = 0;
    uint8_t phase0 = 0;  // (x + y) of the edge as a byte
  };
  // One screen pixel at 100 % and below, with the last edge that covers it.
  struct TDot {
    int32_t x = 0, y = 0;
    int32_t run = 0;
    uint8_t phase0 = 0;
  };
  void Append(int32_t x, int32_t y, uint8_t sides);
  void ListDots(int32_t rows);
  template <typename Writer>
  TRect ForVisibleDots(int32_t clientWidth, int32_t clientHeight, TPoint origin, Writer&& write) const;
  template <typename PaintRun>
  TRect ForVisibleRuns(int32_t clientWidth, int32_t clientHeight, TPoint origin, PaintRun&& paint) const;

  std::vector<TEdge> edges_;
  std::vector<TRun> runs_;
  std::vector<TDot> dots_;
  std::vector<int32_t> order_;  // scratch of ListDots
  int32_t dotCount_ = 0;
  bool useDots_ = false;  // the last Scale was at 100 % or below
  int32_t edgeCount_ = 0;
  int32_t innerCount_ = 0;  // edges of the last Build that are inner edges
  int32_t runCount_ = 0;
  int32_t runInnerCount_ = 0;  // inner edges among the runs (sorted by x)
  int64_t screenCount_ = 0;
  int64_t screenCapacity_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int32_t zoom_ = 100;
  uint8_t steps_ = 0;
  uint8_t phaseOffset_ = 0;  // steps since the last Scale, as a byte
  uint32_t colour1_ = Black;
  uint32_t colour2_ = White;
};

}  // namespace vz
