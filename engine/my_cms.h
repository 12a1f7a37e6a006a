#pragma once
// Colour management over ICC profiles (lcms2): the colour-managed picture
// loader (embedded profile, RGB policy, CMYK conversion) and the display
// transform that converts painted rows from the picture's profile to the
// monitor's, optionally soft-proofing through a proof profile.
//
// One instance serves the process (GlobalCMS). Its methods run on the main
// thread; TransformForDisplay may be called from several threads at once
// while no other method runs. lcms2 reports errors to a handler on the
// instance's own context; the method that made the failing call shows the
// message once through the message callback, on the calling thread.

#include <QByteArray>
#include <QImage>
#include <QString>
#include <atomic>
#include <cstdint>
#include <functional>

namespace vz {

class IPictureRows;

struct TICCProfileProperties {
  QString ImageFile;
  QString RGBInputProfile;             // "InputICC"
  QString CMYKInputProfile;            // "CMYKICC"
  QString WorkingSpaceProfile;         // "WorkingICC"
  QString MonitorProfile;              // "MonitorICC"
  QString ProofProfile;                // "ProofICC"
  int32_t RGBPolicy = 0;               // "RGBPolicies": 0 keep, 1 convert, 2 discard
  bool BlackPointCompensation = true;  // "BPCompensation"
  bool UseProof = false;               // "UseProof"
  uint32_t Intent = 0;                 // "Intent": list index 0..3
  int32_t ImageColourKind = 2;         // 1 RGB, 3 CMYK after a load
  int32_t DisplayFormat = 2;           // 1 BGR, 2 BGRA, other CMYK reversed
  int32_t ProofSelector = 0;           // 3 switches proofing off

  bool operator==(const TICCProfileProperties&) const = default;
};

inline constexpr const char* kCmsErrorMessage =
    "Error in color management, program will diable color management for this setting.";

// The lcms intent of an intent-list index: 0 -> 0, 1 -> 2, 2 -> 1, 3 -> 3.
uint32_t LcmsIntentOfIndex(uint32_t index);

class TmyCMS {
 public:
  using MessageCallback = std::function<void(const QString&)>;
  using SettingsDialogHook = std::function<bool(TmyCMS&)>;

  TmyCMS();
  ~TmyCMS();
  TmyCMS(const TmyCMS&) = delete;
  TmyCMS& operator=(const TmyCMS&) = delete;

  void SetEnabled(bool value);
  bool GetEnabled() const { return enabled_; }
  void GetProperties(TICCProfileProperties& props) const { props = props_; }
  void RebuildDisplayTransform(const TICCProfileProperties& props);
  // count BGRA pixels from src to dst (may be the same buffer).
  void TransformForDisplay(const uint8_t* src, uint8_t* dst, int32_t count) const;
  bool GetEmbedToFile() const { return enabled_ && embedOnSave_; }
  void SetEmbedOnSave(bool value) { embedOnSave_ = value; }
  // The embed choice itself, whether colour management is on or off.
  bool GetEmbedOnSave() const { return embedOnSave_; }
  bool ShowSettingsDialog();
  // Loads a picture into `bitmap` as Format_RGB32 at its stored size; false,
  // with `bitmap` null, when it cannot be read or decoded.
  bool LoadImageWithCMS(const QString& fileName, QImage& bitmap);
  // The same picture, the same colour decisions, handed to Rows strip by
  // strip (DecodePictureRows) where no conversion needs the whole bitmap
  // first; under policy 1 and for CMYK the converted bitmap is handed over
  // as one block. False when it cannot be read or decoded.
  bool LoadImageWithCMS(const QString& fileName, IPictureRows& rows);

  // The bytes of the profile that became the image profile. The project
  // reader replaces them.
  const QByteArray& EmbeddedProfile() const { return embeddedProfile_; }
  void SetEmbeddedProfile(const QByteArray& bytes) { embeddedProfile_ = bytes; }
  // A project's colour profile: non-empty bytes become the image profile,
  // the embedded-profile stream and the kept copy that Save As embeds;
  // empty bytes reset the image profile as for a picture without one (the
  // RGB input profile when its file opens, else sRGB). The display
  // transform is rebuilt while colour management is on.
  void UseProjectProfile(const QByteArray& bytes);
  // The embedded profile of the last picture read (empty when it had none);
  // kept over settings changes, unlike EmbeddedProfile.
  const QByteArray& PictureProfile() const { return pictureProfile_; }
  // The bytes of the profile the pixels are in, as the last load left them
  // (what EmbeddedProfile held when LoadImageWithCMS returned, or the
  // project's profile); empty after the built-in sRGB fallback and when
  // colour management was off at the load. Save As embeds it.
  const QByteArray& PixelProfile() const { return pixelProfile_; }
  int32_t EmbeddedProfileSize() const { return embeddedProfileSize_; }
  bool GetForceReload() const { return forceReload_; }
  bool HasDisplayTransform() const { return displayTransform_ != nullptr; }
  bool HasImageProfile() const { return imageProfile_ != nullptr; }

  // Where lcms error messages go. Without a callback they go to the log.
  void SetMessageCallback(MessageCallback callback) { messageCallback_ = std::move(callback); }
  // Installed by the window layer: shows the settings dialog, true when
  // confirmed.
  void SetSettingsDialogHook(SettingsDialogHook hook) { settingsDialogHook_ = std::move(hook); }

 private:
  friend struct CmsAccess;
  // Every wrapped lcms call sits between BeginCall and EndCall; EndCall shows
  // the message once when the call failed or lcms reported an error.
  void BeginCall();
  void EndCall(bool failed);
  void CloseImageMonitorProof();
  // Both LoadImageWithCMS: into Bitmap when Rows is null.
  bool LoadPicture(const QString& fileName, QImage& bitmap, IPictureRows* rows);
  void BuildMonitorProofAndTransform();
  uint32_t TransformFlags() const;
  // Opens a profile file: read with a size check, opened from memory. Null
  // when the path is empty, missing, too large or unreadable by lcms (the
  // last one shows the message).
  void* OpenProfileFile(const QString& path, QByteArray* bytes);
  void* OpenProfileMemory(const QByteArray& bytes);
  void* CreateSrgb();
  void* CreateTransform(void* in, uint32_t inFormat, void* out, uint32_t outFormat, void* proof);
  void DeleteTransform(void*& transform);
  void CloseProfile(void*& profile);

  void* context_ = nullptr;
  void* imageProfile_ = nullptr;
  void* monitorProfile_ = nullptr;
  void* proofProfile_ = nullptr;
  void* displayTransform_ = nullptr;
  int32_t embeddedProfileSize_ = 0;
  TICCProfileProperties props_;
  bool enabled_ = true;
  bool embedOnSave_ = true;
  bool forceReload_ = false;
  QByteArray embeddedProfile_;
  QByteArray pictureProfile_;
  QByteArray pixelProfile_;
  MessageCallback messageCallback_;
  SettingsDialogHook settingsDialogHook_;
  std::atomic<bool> errorSeen_{false};
};

// The process's colour manager: the instance installed with SetGlobalCMS,
// or a default one made on first use.
TmyCMS& GlobalCMS();
// Points GlobalCMS at `cms` (not owned); nullptr returns to the default.
void SetGlobalCMS(TmyCMS* cms);

}  // namespace vz
