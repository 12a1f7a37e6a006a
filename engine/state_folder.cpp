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
#include <cctype>
#include <charconv>
#include <cstdio>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

#include "engine/my_filter.h"
#include "platform/core/strings.h"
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

std::string DoubleText(double v) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
  return std::string(buf, res.ptr);
}

void Line(std::string& out, const std::string& key, const std::string& value) {
  out += key;
  out += ',';
  out += value;
  out += "\r\n";
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

bool ParseInt(const std::string& s, int64_t& v) {
  const char* b = s.data();
  const char* e = b + s.size();
  if (b != e && *b == '+') ++b;
  const auto res = std::from_chars(b, e, v);
  return res.ec == std::errc() && res.ptr == e;
}

bool ParseDouble(const std::string& s, double& v) {
  const char* b = s.data();
  const char* e = b + s.size();
  if (b != e && *b == '+') ++b;
  const auto res = std::from_chars(b, e, v);
  return res.ec == std::errc() && res.ptr == e;
}

// The numbers of "param.par".
struct StateParams {
  int32_t Width = 0, Height = 0;
  uint32_t Dpi = 0;
  int32_t Step = 0, PrevStep = 0, FWidth = 0, RWidth = 0;
  TPoint FPos;
  bool IsSelected = false;
  TRetouchParams Retouch;
};

StateParams ParseParams(const std::vector<uint8_t>& bytes) {
  StateParams p;
  p.Retouch.prlighttype = 1;
  std::string text(bytes.begin(), bytes.end());
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> items;
    SplitString(items, line, ",");
    for (std::string& it : items) it = Trim(it);
    if (items.empty()) continue;
    const std::string key = Lower(items[0]);
    const std::size_t n = items.size();
    int64_t a = 0, b = 0;
    double d = 0;
    auto int1 = [&] { return n == 2 && ParseInt(items[1], a); };
    if (key == "size") {
      if (n == 3 && ParseInt(items[1], a) && ParseInt(items[2], b)) {
        p.Width = static_cast<int32_t>(a);
        p.Height = static_cast<int32_t>(b);
        if (a != p.Width || b != p.Height) p.Width = p.Height = 0;
      }
    } else if (key == "fpos") {
      if (n == 3 && ParseInt(items[1], a) && ParseInt(items[2], b))
        p.FPos = TPoint{static_cast<int32_t>(a), static_cast<int32_t>(b)};
    } else if (key == "prprecutoutr" || key == "prpostcutoutr" || key == "prlr") {
      if (n == 2 && ParseDouble(items[1], d)) {
        if (key == "prprecutoutr") p.Retouch.prPreCutOutR = d;
        if (key == "prpostcutoutr") p.Retouch.prPostCutOutR = d;
        if (key == "prlr") p.Retouch.prLR = d;
      }
    } else if (int1()) {
      const int32_t i = static_cast<int32_t>(a);
      const uint32_t u = static_cast<uint32_t>(a);
      TRetouchParams& r = p.Retouch;
      if (key == "dpi")
        p.Dpi = u;
      else if (key == "step")
        p.Step = i;
      else if (key == "prevstep")
        p.PrevStep = i;
      else if (key == "fwidth")
        p.FWidth = i;
      else if (key == "rwidth")
        p.RWidth = i;
      else if (key == "isselected")
        p.IsSelected = a > 0;
      else if (key == "prcutout")
        r.prCutOut = u;
      else if (key == "proutselection")
        r.prOutSelection = u;
      else if (key == "prusecutout")
        r.prUseCutOut = u;
      else if (key == "prbwidth")
        r.prBWidth = u;
      else if (key == "prusehcontrast")
        r.prUseHContrast = a >= 1;
      else if (key == "prhcopacity")
        r.prHCOpacity = i;
      else if (key == "prbr")
        r.prBR = i;
      else if (key == "prbthreshold")
        r.prBThreshold = static_cast<uint8_t>(a);
      else if (key == "prfwidth")
        r.prFwidth = i;
      else if (key == "prhptype")
        r.prHPType = i;
      else if (key == "prusehlclip")
        r.pruseHLClip = a >= 1;
      else if (key == "prrwidth")
        r.prRwidth = i;
      else if (key == "prlighttype")
        r.prlighttype = i;
    }
  }
  return p;
}

TKelLayer ReadLayerFile(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  TKelLayer layer;
  LoadFromStream(layer, bytes.data(), bytes.size());
  return layer;
}

TKelSelect ReadSelectFile(const std::string& path) {
  const std::vector<uint8_t> bytes = ReadFile(path);
  TKelSelect sel;
  LoadFromStream(sel, bytes.data(), bytes.size());
  return sel;
}

}  // namespace

void TMyFilter::SaveState(const std::string& folder) const {
  const TRetouchParams& r = retouch_;
  std::string t;
  Line(t, "size", std::to_string(width_) + "," + std::to_string(height_));
  Line(t, "dpi", std::to_string(dpi));
  Line(t, "step", std::to_string(step_));
  Line(t, "prevstep", std::to_string(prevstep));
  Line(t, "fwidth", std::to_string(fwidth));
  Line(t, "fpos", std::to_string(fpos.X) + "," + std::to_string(fpos.Y));
  Line(t, "rwidth", std::to_string(rwidth));
  Line(t, "isSelected", isSelected ? "1" : "0");
  Line(t, "prCutOut", std::to_string(r.prCutOut));
  Line(t, "prPreCutOutR", DoubleText(r.prPreCutOutR));
  Line(t, "prPostCutOutR", DoubleText(r.prPostCutOutR));
  Line(t, "prLR", DoubleText(r.prLR));
  Line(t, "prOutSelection", std::to_string(r.prOutSelection));
  Line(t, "prUseCutOut", std::to_string(r.prUseCutOut));
  Line(t, "prBWidth", std::to_string(r.prBWidth));
  Line(t, "prUseHContrast", r.prUseHContrast ? "1" : "0");
  Line(t, "prHCOpacity", std::to_string(r.prHCOpacity));
  Line(t, "prBR", std::to_string(r.prBR));
  Line(t, "prBThreshold", std::to_string(static_cast<int>(r.prBThreshold)));
  Line(t, "prFwidth", std::to_string(r.prFwidth));
  Line(t, "prHPType", std::to_string(r.prHPType));
  Line(t, "pruseHLClip", r.pruseHLClip ? "1" : "0");
  Line(t, "prRwidth", std::to_string(r.prRwidth));
  Line(t, "prlighttype", std::to_string(r.prlighttype));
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
  const StateParams p = ParseParams(ReadFile(parPath));
  if (p.Width < 1 || p.Height < 1 || p.Step < 1 || p.Step > 4)
    throw std::runtime_error(std::string(kStreamFormatNotSupported) + ": " + parPath);

  TKelLayer original = ReadLayerFile(folder + "ori.vxl");
  TKelSelect selection = ReadSelectFile(folder + "SL.vxs");
  if (selection.Width() != p.Width || selection.Height() != p.Height)
    throw std::runtime_error(std::string(kStreamFormatNotSupported) + ": " + folder + "SL.vxs");
  TKelLayer base(1, 1), detail(1, 1);
  if (p.Step == 2 || p.Step == 3) {
    base = ReadLayerFile(folder + "LM.vxl");
    detail = ReadLayerFile(folder + "HP.vxl");
  }
  TKelLayer output = ReadLayerFile(folder + "out.vxl");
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
