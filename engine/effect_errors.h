#pragma once
// Error texts of the face detection and effect operations of the document.
// The window shows them as they stand; tests compare them exactly.

namespace vz {

// Followed by the absolute path of the cascade file.
inline constexpr const char* kErrFaceDataNotFound = "Face detection data not found: ";
inline constexpr const char* kErrFaceDataUnreadable = "Face detection data cannot be read: ";
// The detector reported a negative number of faces.
inline constexpr const char* kErrFaceDetectionFailed = "Face detection failed";
inline constexpr const char* kErrDesaturateUnsupported = "Desaturate: Unsupported Layer";

}  // namespace vz
