#pragma once
// TInpaint: fills a selected region of a picture from its surroundings by
// fast marching (see inpaint.cpp).

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/core/rect.h"
#include "raster/arrays.h"
#include "raster/inclusive_rect.h"

namespace vz {

class TKelLayer;
class TKelSelect;

using T2DDouble = Array2D<double>;

class TInpaint {
 public:
  // Flag values.
  static constexpr int32_t kBand = 0;
  static constexpr int32_t kKnown = 1;
  static constexpr int32_t kInside = 2;
  // Stands for an infinite arrival time.
  static constexpr double kInfinity = 4294967295.0;

  struct TBandRecord {
    int32_t X = 0;
    int32_t Y = 0;
    double Time = 0.0;
  };

  // Radius 10; work size := picture size; Crop := (ImageWidth, ImageHeight, 0, 0).
  TInpaint(int32_t imageWidth, int32_t imageHeight);
  static TInpaint Create(int32_t imageWidth, int32_t imageHeight) { return TInpaint(imageWidth, imageHeight); }

  // Inpaints the pixels of Selection (image coordinates) into Target from
  // Source (the picture before the stroke, at offset (0, 0)); (DX, DY) is the
  // clone offset the texture is taken from. Nothing happens (false) for an
  // empty selection (Crop stays as it was), a Source not at (0, 0), or an
  // empty crop. Afterwards Crop is the inclusive rectangle written. A
  // TextureDivisor <= 0 or not finite is taken as 1. Target is written only by
  // the final write-back; on an exception it is unchanged.
  bool Fill(const TKelLayer& source, TKelLayer& target, const TKelSelect& selection, int32_t dx, int32_t dy,
            int32_t margin, double textureDivisor);

  // The crop around the selection, its work scale and the source rectangle.
  // False when the selection has no non-zero pixel (nothing is set).
  bool ComputeCrop(const TKelLayer& source, const TKelSelect& selection, int32_t dx, int32_t dy, int32_t margin);
  // Flags, times and the sorted band over the work selection's size.
  void InitFlags(const TKelSelect& workSelection);
  // Arrival time at a pixel from its neighbours A and B (work coordinates).
  double SolveEikonal(int32_t ax, int32_t ay, int32_t bx, int32_t by) const;
  // Band := every band pixel (x outer, y inner) with its time, sorted by
  // (time, x, y).
  void RebuildBand();
  // In place, x outer: T := 0.5 T + 0.125 x (the four diagonal neighbours).
  void SmoothTimes();
  // Estimates the pixel (x, y) of Work from the known pixels around it.
  void InpaintPixel(TKelLayer& work, int32_t x, int32_t y);
  // Fill's arrival-time waves (step 7) and filling waves (step 10).
  void MarchTimes();
  void MarchFill(TKelLayer& work);

  Array2D<int32_t> Flags;
  Array2D<int32_t> InitialFlags;
  T2DDouble Times;
  std::vector<TBandRecord> Band;
  std::vector<TPoint> Neighbours;
  int32_t Radius = 10;
  int32_t ImageWidth = 0;
  int32_t ImageHeight = 0;
  int32_t WorkWidth = 0;
  int32_t WorkHeight = 0;
  TInclusiveRect Crop;
  TInclusiveRect SourceRect;
  double Scale = 1.0;

  // Called by Fill between its steps with the step's number (tests use it to
  // force a failure).
  std::function<void(int32_t step)> StepHook;

 private:
  void Step(int32_t step) const {
    if (StepHook) StepHook(step);
  }
};

}  // namespace vz
