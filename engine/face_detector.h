#pragma once
// The face detector the document calls, and the cascade file it reads.
//
// detectface receives a packed picture (B, G, R bytes per pixel, rows top to
// bottom, no row padding) and writes at most Rects.size() / 4 faces into
// Rects as Left, Right, Top, Bottom in the picture's pixels; it returns the
// full number of faces found (which may exceed the room given) and keeps no
// pointer after it returns. The process's detector is the OpenCV cascade
// classifier; tests replace it, and the cascade path, for a scope.

#include <cstdint>
#include <span>
#include <string>

namespace vz {

class IFaceDetector {
 public:
  virtual ~IFaceDetector() = default;
  // BitsPerPixel other than 24, or Pixels not Width x Height x 3 bytes:
  // std::invalid_argument. A missing or unreadable cascade file:
  // std::runtime_error with kErrFaceDataNotFound or kErrFaceDataUnreadable
  // followed by the path.
  virtual int detectface(int Width, int Height, int BitsPerPixel, std::span<const std::uint8_t> Pixels,
                         const std::string& CascadePath, std::span<std::int32_t> Rects) = 0;
};

// The process's detector (the OpenCV one unless a test replaced it).
IFaceDetector& FaceDetector();
// ProgramPath("HaarCascade/haarcascade_frontalface_alt.xml") unless a test or
// benchmark replaced it.
std::string FaceCascadePath();
// The OpenCV cascade-classifier detector (face_detector_opencv.cpp).
IFaceDetector& OpenCvFaceDetector();

// Replaces the process's detector for the scope's life.
class ScopedFaceDetector {
 public:
  explicit ScopedFaceDetector(IFaceDetector& detector);
  ~ScopedFaceDetector();
  ScopedFaceDetector(const ScopedFaceDetector&) = delete;
  ScopedFaceDetector& operator=(const ScopedFaceDetector&) = delete;

 private:
  IFaceDetector* previous_;
};

// Replaces the cascade path for the scope's life.
class ScopedFaceCascadePath {
 public:
  explicit ScopedFaceCascadePath(std::string path);
  ~ScopedFaceCascadePath();
  ScopedFaceCascadePath(const ScopedFaceCascadePath&) = delete;
  ScopedFaceCascadePath& operator=(const ScopedFaceCascadePath&) = delete;

 private:
  std::string previous_;
  bool hadPrevious_;
};

}  // namespace vz
