/*
 * Holds the process-wide detector and cascade path that FaceDetector and FaceCascadePath hand out,
 * with defaults when nothing is set. The scoped types save the old value and restore it, so nested
 * scopes must end in reverse order.
 */
#include "engine/face_detector.h"

#include <optional>
#include <utility>

#include "platform/folders.h"

namespace vz {
namespace {

IFaceDetector* g_detector = nullptr;
std::optional<std::string> g_cascadePath;

}  // namespace

IFaceDetector& FaceDetector() { return g_detector ? *g_detector : OpenCvFaceDetector(); }

std::string FaceCascadePath() {
  return g_cascadePath ? *g_cascadePath : ProgramPath("HaarCascade/haarcascade_frontalface_alt.xml");
}

ScopedFaceDetector::ScopedFaceDetector(IFaceDetector& detector) : previous_(g_detector) { g_detector = &detector; }

ScopedFaceDetector::~ScopedFaceDetector() { g_detector = previous_; }

// hadPrevious_ tells a saved empty path from no override.
ScopedFaceCascadePath::ScopedFaceCascadePath(std::string path)
    : previous_(g_cascadePath.value_or(std::string())), hadPrevious_(g_cascadePath.has_value()) {
  g_cascadePath = std::move(path);
}

ScopedFaceCascadePath::~ScopedFaceCascadePath() {
  if (hadPrevious_)
    g_cascadePath = previous_;
  else
    g_cascadePath.reset();
}

}  // namespace vz
