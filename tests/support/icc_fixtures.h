#pragma once
// Small ICC profiles made with lcms2 for the colour tests: RGB profiles of a
// chosen device class and description, a grey and an abstract Lab profile,
// and a CMYK output profile with a small CLUT.

#include <lcms2.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <string>

namespace vz::testing {

inline void SetDescription(cmsHPROFILE h, const std::wstring& text) {
  cmsMLU* mlu = cmsMLUalloc(nullptr, 1);
  cmsMLUsetWide(mlu, "en", "US", text.c_str());
  cmsWriteTag(h, cmsSigProfileDescriptionTag, mlu);
  cmsMLUfree(mlu);
}

inline bool SaveProfile(cmsHPROFILE h, const QString& path) {
  const bool ok = cmsSaveProfileToFile(h, QFile::encodeName(path).constData());
  cmsCloseProfile(h);
  return ok;
}

// An sRGB-like profile of device class Cls; an empty description writes none.
inline bool WriteRgbProfile(const QString& path, cmsProfileClassSignature cls, const std::wstring& description) {
  cmsHPROFILE h = cmsCreate_sRGBProfile();
  cmsSetDeviceClass(h, cls);
  if (description.empty()) {
    cmsWriteTag(h, cmsSigProfileDescriptionTag, nullptr);
  } else {
    SetDescription(h, description);
  }
  return SaveProfile(h, path);
}

inline bool WriteGrayProfile(const QString& path, const std::wstring& description) {
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  cmsHPROFILE h = cmsCreateGrayProfile(cmsD50_xyY(), curve);
  cmsFreeToneCurve(curve);
  SetDescription(h, description);
  return SaveProfile(h, path);
}

inline bool WriteLabAbstractProfile(const QString& path, const std::wstring& description) {
  cmsHPROFILE h = cmsCreateLab4Profile(nullptr);
  cmsSetDeviceClass(h, cmsSigAbstractClass);
  SetDescription(h, description);
  return SaveProfile(h, path);
}

// A CMYK output profile whose AToB0 is a 2-point CLUT to Lab between
// identity curves.
inline bool WriteCmykProfile(const QString& path, const std::wstring& description) {
  cmsHPROFILE h = cmsCreateProfilePlaceholder(nullptr);
  cmsSetProfileVersion(h, 4.3);
  cmsSetDeviceClass(h, cmsSigOutputClass);
  cmsSetColorSpace(h, cmsSigCmykData);
  cmsSetPCS(h, cmsSigLabData);
  cmsPipeline* lut = cmsPipelineAlloc(nullptr, 4, 3);
  cmsStage* clut = cmsStageAllocCLut16bit(nullptr, 2, 4, 3, nullptr);
  // lutAtoBType wants A curves, the CLUT, then B curves.
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 4, nullptr));
  cmsPipelineInsertStage(lut, cmsAT_END, clut);
  cmsPipelineInsertStage(lut, cmsAT_END, cmsStageAllocToneCurves(nullptr, 3, nullptr));
  cmsWriteTag(h, cmsSigAToB0Tag, lut);
  cmsPipelineFree(lut);
  SetDescription(h, description);
  return SaveProfile(h, path);
}

inline QByteArray RgbProfileBytes(const std::wstring& description) {
  cmsHPROFILE h = cmsCreate_sRGBProfile();
  SetDescription(h, description);
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(h, nullptr, &size);
  QByteArray bytes(static_cast<qsizetype>(size), '\0');
  cmsSaveProfileToMem(h, bytes.data(), &size);
  cmsCloseProfile(h);
  return bytes;
}

}  // namespace vz::testing
