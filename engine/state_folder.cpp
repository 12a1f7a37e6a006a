// The editing-state folder: "param.par" (the document's numbers and retouch
// parameters as "key,value" lines) and one stream file per layer and
// selection. Loading reads and checks every file into temporaries first and
// then swaps them into the document, so a failed load changes nothing (the
// history's whole-state undo relies on it). Numbers are written and read
// independently of the locale.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/my_filter.h"
#include "engine/state_params.h"
#include "raster/kel_stream.h"

namespace vz {
namespace {

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("Cannot create file " + path);
  if (f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size())) !=
      static_cast<qint64>(bytes.size()))
    throw std::runtime_error("Cannot write file " + path);
  if (!f.flush()) throw std::runtime_error("Cannot write file " + path);
}

std::vector<uint8_t> ReadFile(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("Cannot open file " + path);
  const QByteArray data = f.readAll();
  return std::vector<uint8_t>(data.begin(), data.end());
}

bool FileExists(const std::string& path) { return QFileInfo::exists(QString::fromStdString(path)); }

// The stream readers' messages do not know the file: name it, so that the
// user can tell which part of the state is damaged.
template <typename T>
T ReadStreamFile(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  T object;
  try {
    LoadFromStream(object, bytes.data(), bytes.size());
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string(e.what()) + ": " + path);
  }
  return object;
}

TKelLayer ReadLayerFile(const std::string& path) { return ReadStreamFile<TKelLayer>(path); }
TKelSelect ReadSelectFile(const std::string& path) { return ReadStreamFile<TKelSelect>(path); }

// The whole-picture layers must have the picture's size: a layer of another
// picture's size would be read and written out of its bounds later.
void CheckWholeLayer(const TKelLayer& layer, const StateParams& p, const std::string& path) {
  if (layer.Width() != p.Width || layer.Height() != p.Height)
    throw std::runtime_error(std::string(kStreamFormatNotSupported) + ": " + path);
}

}  // namespace

void TMyFilter::SaveState(const std::string& folder) const {
  StateParams p;
  p.Width = width_;
  p.Height = height_;
  p.Dpi = dpi;
  p.Step = step_;
  p.PrevStep = prevstep;
  p.FWidth = fwidth;
  p.FPos = fpos;
  p.RWidth = rwidth;
  p.IsSelected = isSelected;
  p.Retouch = retouch_;
  const std::string t = FormatStateParams(p);
  WriteFile(folder + "param.par", std::vector<uint8_t>(t.begin(), t.end()));

  auto save = [&](const auto& element, const char* name) {
    std::vector<uint8_t> bytes;
    SaveToStream(element, bytes);
    WriteFile(folder + name, bytes);
  };
  save(*original_, "ori.vxl");
  save(*output_, "out.vxl");
  save(*base_, "LM.vxl");
  save(*detail_, "HP.vxl");
  save(*mainSelection_, "SL.vxs");

  const std::string bsPath = folder + "BS.vxs";
  if (step_ == 3 && !savedMaskRect_.IsEmpty()) {
    const int32_t w = static_cast<int32_t>(savedMaskRect_.Width());
    const int32_t h = static_cast<int32_t>(savedMaskRect_.Height());
    TBoolArray hard(w, h);
    for (int32_t i = 0; i < std::min(w, savedMask_.Width()); ++i)
      for (int32_t j = 0; j < std::min(h, savedMask_.Height()); ++j)
        hard[static_cast<std::size_t>(i)][j] = savedMask_[static_cast<std::size_t>(i)][j];
    const TChannel emptyMask(w, h);
    std::vector<uint8_t> bytes;
    WriteSelectStream(bytes, savedMaskRect_.Left, savedMaskRect_.Top, w, h, savedMaskFeather_, emptyMask, &hard);
    WriteFile(bsPath, bytes);
  } else if (FileExists(bsPath)) {
    // A saved mask from an earlier save would be read back in step 3.
    QFile::remove(QString::fromStdString(bsPath));
  }
}

void TMyFilter::LoadState(const std::string& folder) {
  const std::string parPath = folder + "param.par";
  if (!FileExists(parPath)) throw std::runtime_error("Cannot open file " + parPath);
  const std::vector<uint8_t> parBytes = ReadFile(parPath);
  const StateParams p = ParseStateParams(parBytes.data(), parBytes.size());
  if (p.Width < 1 || p.Height < 1 || p.Step < 1 || p.Step > 4)
    throw std::runtime_error(std::string(kStreamFormatNotSupported) + ": " + parPath);

  TKelLayer original = ReadLayerFile(folder + "ori.vxl");
  CheckWholeLayer(original, p, folder + "ori.vxl");
  TKelSelect selection = ReadSelectFile(folder + "SL.vxs");
  if (selection.Width() != p.Width || selection.Height() != p.Height)
    throw std::runtime_error(std::string(kStreamFormatNotSupported) + ": " + folder + "SL.vxs");
  TKelLayer base(1, 1), detail(1, 1);
  if (p.Step == 2 || p.Step == 3) {
    base = ReadLayerFile(folder + "LM.vxl");
    detail = ReadLayerFile(folder + "HP.vxl");
  }
  TKelLayer output = ReadLayerFile(folder + "out.vxl");
  CheckWholeLayer(output, p, folder + "out.vxl");
  bool haveSaved = false;
  TRect savedRect;
  TBoolArray savedMask;
  double savedFeather = 0.0;
  if (p.Step == 3 && FileExists(folder + "BS.vxs")) {
    TKelSelect bs = ReadSelectFile(folder + "BS.vxs");
    savedRect = TRect{bs.X(), bs.Y(), static_cast<int32_t>(int64_t(bs.X()) + bs.Width()),
                      static_cast<int32_t>(int64_t(bs.Y()) + bs.Height())};
    savedMask = TBoolArray(bs.Width(), bs.Height());
    if (const TBoolArray* hard = bs.HardMask())
      for (int32_t i = 0; i < std::min(bs.Width(), hard->Width()); ++i)
        for (int32_t j = 0; j < std::min(bs.Height(), hard->Height()); ++j)
          savedMask[static_cast<std::size_t>(i)][j] = (*hard)[static_cast<std::size_t>(i)][j];
    savedFeather = bs.FeatherAmount;
    haveSaved = true;
  } else if (p.Step == 3) {
    haveSaved = true;  // an empty saved mask is not written
  }
  selection.GetBounds();
  TKelSelect strokeMask(p.Width, p.Height, false);
  TChannel coverage(p.Width, p.Height);

  // Nothing below can fail: the document changes only from here on.
  width_ = p.Width;
  height_ = p.Height;
  *original_ = std::move(original);
  *mainSelection_ = std::move(selection);
  *strokeMaskSelection_ = std::move(strokeMask);
  *base_ = std::move(base);
  *detail_ = std::move(detail);
  *output_ = std::move(output);
  if (haveSaved) {
    savedMaskRect_ = savedRect;
    savedMask_ = std::move(savedMask);
    savedMaskFeather_ = savedFeather;
  }
  for (TKelLayer* l : {output_.get(), original_.get(), detail_.get(), base_.get()}) AttachMainSelection(*l);
  *strokeCoverage_ = std::move(coverage);
  output_->SetStrokeMask(strokeCoverage_.get());
  base_->SetStrokeMask(strokeCoverage_.get());
  vz::ResetRect(historyRect_);
  vz::ResetRect(paintRect_);
  vz::ResetRect(pendingRect_);
  SetCheckerboard(100);
  fwidth = p.FWidth;
  fpos = p.FPos;
  dpi = p.Dpi;
  retouch_ = p.Retouch;
  step_ = p.Step;
  prevstep = p.PrevStep;
  rwidth = p.RWidth;
  // LM and HP are real only where they were read (steps 2 and 3); elsewhere
  // they are placeholders and no retouch area exists, whatever the file says.
  const bool layersRead = p.Step == 2 || p.Step == 3;
  retouchLayersReal_ = layersRead;
  isSelected = layersRead && p.IsSelected;
  switch (step_) {
    case 1:
    case 3:
      ViewMode = layer_code::kOutput;
      MaskSource = 0;
      SetDisplayedLayer(layer_code::kOutput);
      break;
    case 2:
      ViewMode = layer_code::kOutput;
      MaskSource = 1;
      SetDisplayedLayer(layer_code::kBase);
      RefreshOutput(false);
      break;
    default:
      SetDisplayedLayer(displayCode_);
      break;
  }
}

}  // namespace vz
