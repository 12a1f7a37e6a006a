/*
 * Opens ICC profiles through lcms2, decodes pictures under the chosen RGB or CMYK rules and
 * converts painted rows for the monitor. A picture load, a project profile or a settings change
 * first settles the image profile, falling back to a configured file and then to sRGB, and then
 * has the monitor profile, proof profile and display transform rebuilt from it. While colour
 * management is off, settings and profile bytes are still kept, but no profile is opened. An lcms
 * failure sets a flag on the instance, which the wrapped call turns into one message.
 */
#include "engine/my_cms.h"

#include <lcms2.h>

#include <QFile>
#include <QFileInfo>

#include "engine/picture_decoder.h"
#include "engine/picture_limits.h"
#include "platform/core/progress.h"
#include "raster/parallel.h"

namespace vz {

// lcms takes a plain function as its handler, so the instance is recovered from the user data
// given to cmsCreateContext. The handler only sets the atomic flag; showing the message is left to
// EndCall, on the thread that made the call.
struct CmsAccess {
  static void OnError(cmsContext ctx, cmsUInt32Number, const char*) {
    auto* self = static_cast<TmyCMS*>(cmsGetContextUserData(ctx));
    if (self != nullptr) self->errorSeen_.store(true);
  }
};

namespace {

cmsContext Ctx(void* c) { return static_cast<cmsContext>(c); }

// A null profile answers false, so callers treat an absent profile and one of the wrong colour
// space alike and go on to their fallback.
bool IsColourSpace(void* profile, cmsColorSpaceSignature sig) {
  return profile != nullptr && cmsGetColorSpace(static_cast<cmsHPROFILE>(profile)) == sig;
}

QByteArray ToByteArray(const std::vector<uint8_t>& v) {
  return QByteArray(reinterpret_cast<const char*>(v.data()), static_cast<qsizetype>(v.size()));
}

// Runs cmsDoTransform over rows of the same length, bands of rows on the
// thread pool. lcms2 copies a transform's cache per call, so one transform
// serves every band and the result equals a single-threaded pass. The row
// pointers come from base addresses taken once on the calling thread.
void TransformRows(cmsHTRANSFORM t, int32_t rows, int32_t width, const uint8_t* src, size_t srcStride, uint8_t* dst,
                   size_t dstStride) {
  ParallelForBands(0, rows, static_cast<int64_t>(rows) * width * 16, [&](int64_t b, int64_t e) {
    for (int64_t y = b; y < e; ++y)
      cmsDoTransform(t, src + static_cast<size_t>(y) * srcStride, dst + static_cast<size_t>(y) * dstStride,
                     static_cast<cmsUInt32Number>(width));
  });
}

TmyCMS* g_installedCms = nullptr;

}  // namespace

uint32_t LcmsIntentOfIndex(uint32_t index) {
  switch (index) {
    case 0:
      return INTENT_PERCEPTUAL;
    case 1:
      return INTENT_SATURATION;
    case 2:
      return INTENT_RELATIVE_COLORIMETRIC;
    case 3:
      return INTENT_ABSOLUTE_COLORIMETRIC;
    default:
      return index;  // not an intent lcms knows: the transform fails and reports
  }
}

// The default record has empty profile paths, so the first display transform runs from sRGB to
// sRGB. Without a context the creating methods return null and TransformForDisplay does nothing.
TmyCMS::TmyCMS() {
  context_ = cmsCreateContext(nullptr, this);
  if (context_ != nullptr) cmsSetLogErrorHandlerTHR(Ctx(context_), &CmsAccess::OnError);
  RebuildDisplayTransform(props_);
}

TmyCMS::~TmyCMS() {
  // The transform and the profiles were made in the context, so they must be released before it is
  // deleted.
  DeleteTransform(displayTransform_);
  CloseImageMonitorProof();
  if (context_ != nullptr) cmsDeleteContext(Ctx(context_));
}

// Drops a flag left by an lcms call outside a BeginCall/EndCall pair, such as cmsDoTransform, so
// that EndCall reports only its own call.
void TmyCMS::BeginCall() { errorSeen_.store(false); }

void TmyCMS::EndCall(bool failed) {
  if (!failed && !errorSeen_.load()) return;
  // Cleared before the callback runs, so a callback that makes wrapped calls itself does not meet
  // the old error.
  errorSeen_.store(false);
  const QString text = QString::fromLatin1(kCmsErrorMessage);
  if (messageCallback_) {
    messageCallback_(text);
  } else {
    Log().AddLine(text.toStdString());
  }
}

// Takes the pointer by reference and nulls it, so closing twice does nothing and later null checks
// see the profile as gone.
void TmyCMS::CloseProfile(void*& profile) {
  if (profile != nullptr) cmsCloseProfile(static_cast<cmsHPROFILE>(profile));
  profile = nullptr;
}

void TmyCMS::DeleteTransform(void*& transform) {
  if (transform != nullptr) cmsDeleteTransform(static_cast<cmsHTRANSFORM>(transform));
  transform = nullptr;
}

void TmyCMS::CloseImageMonitorProof() {
  CloseProfile(imageProfile_);
  CloseProfile(monitorProfile_);
  CloseProfile(proofProfile_);
}

void* TmyCMS::OpenProfileMemory(const QByteArray& bytes) {
  // Empty bytes return null without a message: a picture with no embedded profile is an ordinary
  // case, not an error.
  if (bytes.isEmpty() || context_ == nullptr) return nullptr;
  BeginCall();
  // lcms makes its own copy of the block, so the caller may release the bytes while the profile
  // stays open.
  cmsHPROFILE h =
      cmsOpenProfileFromMemTHR(Ctx(context_), bytes.constData(), static_cast<cmsUInt32Number>(bytes.size()));
  EndCall(h == nullptr);
  return h;
}

void* TmyCMS::OpenProfileFile(const QString& path, QByteArray* bytes) {
  if (path.isEmpty()) return nullptr;
  const QFileInfo fi(path);
  if (!fi.isFile()) return nullptr;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return nullptr;
  const qint64 size = file.size();
  if (size <= 0 || size > kMaxProfileFileBytes) return nullptr;
  const QByteArray data = file.readAll();
  // A short read is refused here, so a truncated profile never reaches lcms. The caller's bytes
  // are filled only after lcms has accepted the data.
  if (data.size() != size) return nullptr;
  void* h = OpenProfileMemory(data);
  if (h != nullptr && bytes != nullptr) *bytes = data;
  return h;
}

void* TmyCMS::CreateSrgb() {
  if (context_ == nullptr) return nullptr;
  BeginCall();
  cmsHPROFILE h = cmsCreate_sRGBProfileTHR(Ctx(context_));
  EndCall(h == nullptr);
  return h;
}

uint32_t TmyCMS::TransformFlags() const {
  uint32_t flags = cmsFLAGS_HIGHRESPRECALC;
  if (props_.BlackPointCompensation) flags |= cmsFLAGS_BLACKPOINTCOMPENSATION;
  return flags;
}

void* TmyCMS::CreateTransform(void* in, uint32_t inFormat, void* out, uint32_t outFormat, void* proof) {
  // A missing profile gives a null transform without a message; callers rely on this to reach
  // their fallback.
  if (in == nullptr || out == nullptr || context_ == nullptr) return nullptr;
  uint32_t flags = TransformFlags();
  // Without this flag lcms ignores the proof profile.
  if (proof != nullptr) flags |= cmsFLAGS_SOFTPROOFING;
  BeginCall();
  cmsHTRANSFORM t =
      cmsCreateProofingTransformTHR(Ctx(context_), in, inFormat, out, outFormat, proof,
                                    LcmsIntentOfIndex(props_.Intent), INTENT_ABSOLUTE_COLORIMETRIC, flags);
  EndCall(t == nullptr);
  return t;
}

// Needs imageProfile_ settled beforehand, because the display transform reads from it. A monitor
// or proof file that is missing or rejected is replaced by sRGB, so an empty setting still gives a
// usable transform.
void TmyCMS::BuildMonitorProofAndTransform() {
  CloseProfile(monitorProfile_);
  CloseProfile(proofProfile_);
  monitorProfile_ = OpenProfileFile(props_.MonitorProfile, nullptr);
  if (monitorProfile_ == nullptr) monitorProfile_ = CreateSrgb();
  proofProfile_ = OpenProfileFile(props_.ProofProfile, nullptr);
  if (proofProfile_ == nullptr) proofProfile_ = CreateSrgb();
  DeleteTransform(displayTransform_);
  const uint32_t outFormat =
      props_.DisplayFormat == 1 ? TYPE_BGR_8 : (props_.DisplayFormat == 2 ? TYPE_BGRA_8 : TYPE_CMYK_8_REV);
  // Proofing needs both the switch and a selector other than 3; a load made with colour management
  // on sets the selector to 2.
  void* proof = (props_.UseProof && props_.ProofSelector != 3) ? proofProfile_ : nullptr;
  displayTransform_ = CreateTransform(imageProfile_, TYPE_BGRA_8, monitorProfile_, outFormat, proof);
}

void TmyCMS::SetEnabled(bool value) {
  if (value && !enabled_) {
    // Set before the rebuild, which returns early while disabled. Switching off keeps the old
    // transform, and TransformForDisplay checks enabled_ to leave it unused.
    enabled_ = true;
    RebuildDisplayTransform(props_);
  } else {
    enabled_ = value;
  }
}

void TmyCMS::RebuildDisplayTransform(const TICCProfileProperties& props) {
  props_ = props;
  // While disabled the record is only kept, so the user's settings survive a
  // run with colour management off; SetEnabled(true) builds from it.
  if (!enabled_) return;
  // The stream is emptied even when the open image profile is kept, and refilled only if the RGB
  // input file is opened below. pixelProfile_ is left alone, so saving still embeds the profile
  // the pixels are in.
  embeddedProfile_.clear();
  // A load under policy 2 sets forceReload_, so the next settings change replaces the working
  // space with the RGB input profile. The flag stays set until another load or project profile
  // clears it.
  if (forceReload_ || imageProfile_ == nullptr) {
    CloseProfile(imageProfile_);
    QByteArray bytes;
    imageProfile_ = OpenProfileFile(props_.RGBInputProfile, &bytes);
    if (imageProfile_ != nullptr) embeddedProfile_ = bytes;
    if (imageProfile_ == nullptr) {
      embeddedProfileSize_ = 0;
      imageProfile_ = CreateSrgb();
    }
  }
  BuildMonitorProofAndTransform();
}

void TmyCMS::TransformForDisplay(const uint8_t* src, uint8_t* dst, int32_t count) const {
  // On an early return dst is not written, so a caller with separate buffers cannot count on a
  // copy of src.
  if (!enabled_ || displayTransform_ == nullptr || count <= 0 || src == nullptr || dst == nullptr) return;
  cmsDoTransform(static_cast<cmsHTRANSFORM>(displayTransform_), src, dst, static_cast<cmsUInt32Number>(count));
}

bool TmyCMS::ShowSettingsDialog() {
  if (!settingsDialogHook_) return false;
  return settingsDialogHook_(*this);
}

bool TmyCMS::LoadImageWithCMS(const QString& fileName, QImage& bitmap) {
  return LoadPicture(fileName, bitmap, nullptr);
}

bool TmyCMS::LoadImageWithCMS(const QString& fileName, IPictureRows& rows) {
  QImage bitmap;
  if (!LoadPicture(fileName, bitmap, &rows)) return false;
  // A bitmap is left only where a conversion needed it whole.
  if (!bitmap.isNull()) {
    rows.Begin(bitmap.width(), bitmap.height());
    rows.Rows(bitmap.constBits(), static_cast<std::size_t>(bitmap.bytesPerLine()), TRowLayout::Bgrx, 0,
              bitmap.height());
  }
  return true;
}

// Decodes the picture, chooses the image profile and rebuilds the display transform. The old
// profiles are closed first, so a failed load, or one with colour management off, leaves
// imageProfile_ null; a later RebuildDisplayTransform or SetEnabled(true) then opens one from the
// settings.
bool TmyCMS::LoadPicture(const QString& fileName, QImage& bitmap, IPictureRows* rows) {
  bitmap = QImage();
  embeddedProfile_.clear();
  pixelProfile_.clear();
  CloseImageMonitorProof();

  QByteArray bytes;
  PictureFileInfo info;
  if (!ReadPictureBytes(fileName, bytes) || !InspectPicture(fileName, bytes, info)) return false;
  const QByteArray embedded = ToByteArray(info.iccProfile);
  if (!embedded.isEmpty()) embeddedProfileSize_ = static_cast<int32_t>(embedded.size());
  pictureProfile_ = embedded;

  // The working space (its bytes to the stream) or sRGB.
  auto imageProfileFromWorkingSpace = [&] {
    QByteArray b;
    imageProfile_ = OpenProfileFile(props_.WorkingSpaceProfile, &b);
    if (imageProfile_ != nullptr) {
      embeddedProfile_ = b;
    } else {
      embeddedProfileSize_ = 0;
      imageProfile_ = CreateSrgb();
    }
  };
  auto setRecord = [&](int32_t kind) {
    props_.ImageFile = fileName;
    props_.ImageColourKind = kind;
    props_.ProofSelector = 2;
    props_.DisplayFormat = 2;
  };

  if (info.colourKind == PictureColourKind::Rgb) {
    // Only policy 1 converts the decoded bitmap; otherwise the rows go
    // straight to the receiver as they are decoded.
    const bool streamed = rows != nullptr && !(enabled_ && props_.RGBPolicy == 1);
    if (streamed ? !DecodePictureRows(bytes, info, *rows) : !DecodePictureRgb(bytes, info, bitmap)) return false;
    if (!enabled_) return true;
    setRecord(1);
    if (props_.RGBPolicy == 1) {
      imageProfileFromWorkingSpace();
      forceReload_ = false;
      void* source = OpenProfileMemory(embedded);
      // The source falls back from an embedded RGB profile to the RGB input file and then to sRGB,
      // so a grey or CMYK profile embedded in an RGB picture is not used.
      if (!IsColourSpace(source, cmsSigRgbData)) {
        CloseProfile(source);
        source = OpenProfileFile(props_.RGBInputProfile, nullptr);
        if (source == nullptr) {
          embeddedProfileSize_ = 0;
          source = CreateSrgb();
        }
      }
      void* t = CreateTransform(source, TYPE_BGRA_8, imageProfile_, TYPE_BGRA_8, nullptr);
      if (t != nullptr) {
        uint8_t* bits = bitmap.bits();  // detaches once, here
        const size_t stride = static_cast<size_t>(bitmap.bytesPerLine());
        // Source and destination are the same rows, which works because both formats take 4 bytes
        // per pixel.
        TransformRows(static_cast<cmsHTRANSFORM>(t), bitmap.height(), bitmap.width(), bits, stride, bits, stride);
      }
      DeleteTransform(t);
      CloseProfile(source);
    } else if (props_.RGBPolicy == 2) {
      imageProfileFromWorkingSpace();
      forceReload_ = true;
    } else {
      void* profile = OpenProfileMemory(embedded);
      if (IsColourSpace(profile, cmsSigRgbData)) {
        // Ownership passes to imageProfile_, so the handle is closed only in the other branch.
        imageProfile_ = profile;
        embeddedProfile_ = embedded;
      } else {
        CloseProfile(profile);
        QByteArray b;
        imageProfile_ = OpenProfileFile(props_.RGBInputProfile, &b);
        if (imageProfile_ != nullptr) {
          embeddedProfile_ = b;
        } else {
          embeddedProfileSize_ = 0;
          imageProfile_ = CreateSrgb();
        }
      }
      forceReload_ = false;
    }
  } else {
    if (!enabled_) return DecodePictureRgb(bytes, info, bitmap);
    // Must come before CreateTransform below, which converts the inks into this profile.
    imageProfileFromWorkingSpace();
    forceReload_ = false;
    setRecord(3);
    void* source = OpenProfileMemory(embedded);
    // There is no sRGB step here, since the source must describe inks. If the CMYK input file
    // fails too, the transform is null and the picture is decoded as plain RGB further down.
    if (!IsColourSpace(source, cmsSigCmykData)) {
      CloseProfile(source);
      source = OpenProfileFile(props_.CMYKInputProfile, nullptr);
    }
    void* t = CreateTransform(source, TYPE_CMYK_8_REV, imageProfile_, TYPE_BGRA_8, nullptr);
    std::vector<uint8_t> ink;
    int32_t w = 0;
    int32_t h = 0;
    bool converted = false;
    if (t != nullptr && DecodePictureCmyk(bytes, info, ink, w, h)) {
      bitmap = QImage(w, h, QImage::Format_RGB32);
      if (!bitmap.isNull()) {
        // lcms does not write the fourth byte of TYPE_BGRA_8 unless told to copy alpha, so the
        // fill supplies the 0xFF that Format_RGB32 expects.
        bitmap.fill(0xFF000000u);
        // Ink rows are packed at 4 bytes per pixel, so a width of 101 gives a stride of 404; the
        // bitmap uses its own stride.
        TransformRows(static_cast<cmsHTRANSFORM>(t), h, w, ink.data(), static_cast<size_t>(w) * 4, bitmap.bits(),
                      static_cast<size_t>(bitmap.bytesPerLine()));
        converted = true;
      }
    }
    DeleteTransform(t);
    CloseProfile(source);
    // Covers a null transform, a failed ink decode and a failed bitmap allocation alike.
    if (!converted && !DecodePictureRgb(bytes, info, bitmap)) return false;
  }
  // Only a policy outside 0..2 leaves no image profile; the display then
  // assumes sRGB rather than failing on an absent profile.
  if (imageProfile_ == nullptr) imageProfile_ = CreateSrgb();
  BuildMonitorProofAndTransform();
  // Taken once the profile is final. After the sRGB fallback embeddedProfile_ is still empty from
  // the start of the load, so nothing is kept for embedding.
  pixelProfile_ = embeddedProfile_;
  return true;
}

// The argument must not refer to embeddedProfile_ or pixelProfile_, as both are cleared before it
// is read.
void TmyCMS::UseProjectProfile(const QByteArray& bytes) {
  embeddedProfile_.clear();
  pixelProfile_.clear();
  if (!bytes.isEmpty()) {
    embeddedProfile_ = bytes;
    pixelProfile_ = bytes;
    embeddedProfileSize_ = static_cast<int32_t>(bytes.size());
  }
  if (!enabled_) return;
  CloseImageMonitorProof();
  forceReload_ = false;
  imageProfile_ = OpenProfileMemory(bytes);
  if (imageProfile_ == nullptr) {
    QByteArray b;
    imageProfile_ = OpenProfileFile(props_.RGBInputProfile, &b);
    if (imageProfile_ != nullptr) {
      // The project's bytes did not open, so the kept copies are replaced too and always match the
      // profile in use.
      embeddedProfile_ = b;
      pixelProfile_ = b;
    } else {
      embeddedProfile_.clear();
      pixelProfile_.clear();
      embeddedProfileSize_ = 0;
      imageProfile_ = CreateSrgb();
    }
  }
  BuildMonitorProofAndTransform();
}

TmyCMS& GlobalCMS() {
  if (g_installedCms != nullptr) return *g_installedCms;
  static TmyCMS defaultCms;
  return defaultCms;
}

// The installed instance is not owned, so its owner must pass nullptr here before destroying it,
// or GlobalCMS would return a dangling reference.
void SetGlobalCMS(TmyCMS* cms) { g_installedCms = cms; }

}  // namespace vz
