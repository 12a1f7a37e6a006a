// The face detector of the program: OpenCV's Haar cascade classifier on the
// histogram-equalised grey picture. This is the engine's only use of OpenCV
// (and of its imgproc module, for the grey conversion and the equalisation).
//
// A cascade is loaded once per path and kept; a failed load is not kept, so a
// file installed later is used. detectMultiScale runs its scales on several
// threads and returns its faces in an order that changes between runs, so the
// faces are sorted (widest first, then by top, then by left) before they are
// handed out.

#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>
#include <stdexcept>
#include <vector>

#include "engine/effect_errors.h"
#include "engine/face_detector.h"

namespace vz {
namespace {

class OpenCvDetector final : public IFaceDetector {
 public:
  int detectface(int Width, int Height, int BitsPerPixel, std::span<const std::uint8_t> Pixels,
                 const std::string& CascadePath, std::span<std::int32_t> Rects) override {
    if (BitsPerPixel != 24) throw std::invalid_argument("detectface: only 24 bits per pixel are supported");
    if (Width < 0 || Height < 0 ||
        Pixels.size() != static_cast<std::size_t>(Width) * static_cast<std::size_t>(Height) * 3)
      throw std::invalid_argument("detectface: the pixels are not Width x Height x 3 bytes");
    std::lock_guard<std::mutex> lock(mutex_);
    cv::CascadeClassifier& classifier = ClassifierFor(CascadePath);
    if (Width == 0 || Height == 0) return 0;

    // The Mat only borrows the caller's bytes for this call; its default step
    // (Width x 3) matches the unpadded rows.
    const cv::Mat bgr(Height, Width, CV_8UC3, const_cast<std::uint8_t*>(Pixels.data()));
    cv::Mat grey;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::equalizeHist(grey, grey);
    std::vector<cv::Rect> faces;
    classifier.detectMultiScale(grey, faces, 1.1, 3, cv::CASCADE_SCALE_IMAGE, cv::Size(30, 30));
    std::sort(faces.begin(), faces.end(), [](const cv::Rect& a, const cv::Rect& b) {
      if (a.width != b.width) return a.width > b.width;
      if (a.y != b.y) return a.y < b.y;
      return a.x < b.x;
    });
    const std::size_t room = std::min(faces.size(), Rects.size() / 4);
    for (std::size_t i = 0; i < room; ++i) {
      const cv::Rect& f = faces[i];
      Rects[4 * i] = f.x;
      Rects[4 * i + 1] = f.x + f.width;
      Rects[4 * i + 2] = f.y;
      Rects[4 * i + 3] = f.y + f.height;
    }
    return static_cast<int>(faces.size());
  }

 private:
  cv::CascadeClassifier& ClassifierFor(const std::string& path) {
    const QString qpath = QString::fromStdString(path);
    if (!QFileInfo::exists(qpath)) throw std::runtime_error(kErrFaceDataNotFound + path);
    auto it = classifiers_.find(path);
    if (it != classifiers_.end()) return *it->second;
    auto classifier = std::make_unique<cv::CascadeClassifier>();
    bool loaded = false;
    try {
      loaded = classifier->load(path) && !classifier->empty();
    } catch (const cv::Exception&) {
      loaded = false;
    }
    if (!loaded) throw std::runtime_error(kErrFaceDataUnreadable + path);
    return *classifiers_.emplace(path, std::move(classifier)).first->second;
  }

  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<cv::CascadeClassifier>> classifiers_;
};

}  // namespace

IFaceDetector& OpenCvFaceDetector() {
  static OpenCvDetector detector;
  return detector;
}

}  // namespace vz
