// Reading project files. TMyFilter::CreateFromProjectFile builds a document
// from the header and the layers, making every missing part, and reports a
// file it cannot read through the engine's message target.

#include "engine/project_reader.h"

#include <QFile>
#include <QString>
#include <charconv>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

#include "engine/le_reader.h"
#include "engine/memorystatus.h"
#include "engine/my_cms.h"
#include "engine/my_filter.h"
#include "engine/picture_limits.h"
#include "platform/core/progress.h"
#include "platform/core/texts.h"
#include "raster/kel_layer.h"
#include "raster/kel_select.h"

namespace vz {
// ---- the document ----------------------------------------------------------------
namespace {

// Empty items are kept and the result has at least one item, so the caller may read items[0] even
// for an unnamed layer: "SEL,true,2.5" gives "SEL", "true" and "2.5", and "" gives one empty item.
std::vector<std::string> SplitAtCommas(const std::string& s) {
  std::vector<std::string> items;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = s.find(',', start);
    items.push_back(s.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return items;
    start = comma + 1;
  }
}

// A new layer equal to Source, sharing its planes (copy on write).
TKelLayer ExactCopy(const TKelLayer& src) {
  TKelLayer out;
  out.AssignPlanes(src.R.Pixels(), src.G.Pixels(), src.B.Pixels(), src.HasAlpha() ? &src.Alpha()->Pixels() : nullptr,
                   src.Width(), src.Height());
  // AssignPlanes is given only pixels and a size, so the position and the corners have to be
  // carried over separately.
  out.SetOffset(src.X(), src.Y());
  out.SetCorners(src.R.Corner1, src.R.Corner2, src.R.Corner3, src.R.Corner4);
  return out;
}

// The classic locale keeps '.' as the decimal point whatever the user's settings. Reading stops
// after the number, so "2.5 px" gives 2.5; text that does not start with a number, or an empty
// item, throws.
double ParseFloatC(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double v = 0;
  in >> v;
  if (in.fail()) throw ProjectFormatError();
  return v;
}

}  // namespace

// Only the header is parsed; the layered image after it is not looked at, so a true result does
// not promise that CreateFromProjectFile will succeed.
bool ProbeProjectFile(const QString& fileName) {
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) return false;
  const QByteArray bytes = file.readAll();
  if (file.error() != QFileDevice::NoError) return false;
  try {
    TMyFilterParams p;
    std::size_t pos = 0;
    return ReadProjectHeader(bytes, pos, p) && p.hasSize && PictureSizeAllowed(p.width, p.height);
  } catch (const std::exception&) {
    // A bad item length throws in ReadProjectHeader; here it simply means no.
    return false;
  }
}

// Sets the sizes and the heap figure only. CreateFromProjectFile must fill in the layers and
// selections before the document is used.
TMyFilter::TMyFilter(ProjectTag, int32_t width, int32_t height)
    : width_(width), height_(height), history_(width, height), heapFigure_(&ProcessHeapBytes) {}

// The document stays in a local pointer until the end, so an exception at any step drops the
// half-built one. Each failure shows a message and returns null.
std::unique_ptr<TMyFilter> TMyFilter::CreateFromProjectFile(const QString& fileName) {
  // Read ahead of the try block because the handlers below need it too.
  const std::string loadFailed = ReadLanguageText(lang::Msg_LoadFailed_text);
  try {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
      EngineMessage(file.errorString().toStdString() + "\n" + loadFailed);
      return nullptr;
    }
    const QByteArray bytes = file.readAll();
    // readAll returns whatever it got before an error, so a failed read has to be told apart here
    // from a file that is merely short.
    if (file.error() != QFileDevice::NoError) {
      EngineMessage(file.errorString().toStdString() + "\n" + loadFailed);
      return nullptr;
    }
    file.close();
    Progress().Step(1);

    TMyFilterParams p;
    std::size_t pos = 0;
    // On success pos stands just after the end marker, where the layered image starts.
    if (!ReadProjectHeader(bytes, pos, p) || !p.hasSize || p.width < 1 || p.height < 1 ||
        !PictureSizeAllowed(p.width, p.height))
      throw ProjectFormatError();
    // The saved mask is checked before anything is built.
    TRect maskRect;
    double maskFeather = 0;
    const uint8_t* maskBits = nullptr;
    uint64_t maskW = 0, maskH = 0;
    if (!p.mask.isEmpty()) {
      // The block holds the four edges, the feather and then one bit per pixel.
      LeReader m(p.mask, 0);
      if (!(m.Read(maskRect.Left) && m.Read(maskRect.Top) && m.Read(maskRect.Right) && m.Read(maskRect.Bottom) &&
            m.Read(maskFeather)))
        throw ProjectFormatError();
      if (maskRect.Right < maskRect.Left || maskRect.Bottom < maskRect.Top) throw ProjectFormatError();
      // Widened before subtracting: edges of -2000000000 and 2000000000 are 4000000000 apart, more
      // than 32 bits with a sign can hold.
      maskW = static_cast<uint64_t>(static_cast<int64_t>(maskRect.Right) - maskRect.Left);
      maskH = static_cast<uint64_t>(static_cast<int64_t>(maskRect.Bottom) - maskRect.Top);
      // 0 x 0 passes as an empty mask; with only one side 0 the size still goes through the check.
      if ((maskW > 0 || maskH > 0) && !PictureSizeAllowed(static_cast<int64_t>(maskW), static_cast<int64_t>(maskH)))
        throw ProjectFormatError();
      // Rows follow each other without padding, and the last byte is rounded up: 10 x 3 pixels are
      // 30 bits, so (30 + 7) / 8 = 4 bytes.
      const uint64_t needed = (maskW * maskH + 7) / 8;
      if (needed > m.left()) throw ProjectFormatError();
      // Points into p.mask, which must stay unchanged until the bits are unpacked near the end.
      maskBits = reinterpret_cast<const uint8_t*>(p.mask.constData()) + m.pos();
    }

    // The records point into bytes, so that buffer has to outlive the decoding loop.
    const std::vector<PsdLayerRecord> psd = ReadPsdLayerRecords(
        reinterpret_cast<const uint8_t*>(bytes.constData()) + pos, static_cast<std::size_t>(bytes.size()) - pos);
    Progress().Step(1);

    // Each layer's channels are decoded straight into its planes, strip by
    // strip. Channels that no plane takes are still decoded, so that a
    // damaged channel fails the read wherever it lies.
    const auto skip = [](int32_t, int32_t, const uint8_t*) {};
    // Channels with other ids are not decoded at all, so damage inside them goes unnoticed.
    const auto decodeRest = [&](const PsdLayerRecord& rec, const PsdChannel& c) {
      if ((c.id >= 0 && c.id <= 2) || c.id == -1) DecodePsdChannel(c, rec.width, rec.height, skip);
    };
    std::unique_ptr<TMyFilter> f(new TMyFilter(ProjectTag{}, p.width, p.height));
    for (const PsdLayerRecord& rec : psd) {
      const std::vector<std::string> items = SplitAtCommas(rec.name);
      const std::string& role = items[0];
      // A second layer with the same role replaces the first, unlike "SEL", where the first one is
      // kept.
      std::unique_ptr<TKelLayer>* target = role == "OR"   ? &f->original_
                                           : role == "LM" ? &f->base_
                                           : role == "HP" ? &f->detail_
                                           : role == "OP" ? &f->output_
                                                          : nullptr;
      if (target != nullptr) {
        // The record reader lets 0 x 0 layers through, but a layer that becomes part of the
        // document needs pixels.
        if (rec.width < 1 || rec.height < 1) throw ProjectFormatError();
        auto l = std::make_unique<TKelLayer>(rec.width, rec.height, rec.left, rec.top);
        for (const PsdChannel& c : rec.channels) {
          // The alpha plane is made only when a transparency channel turns up, and the test keeps
          // a repeated one from adding it twice.
          if (c.id == -1 && !l->HasAlpha()) l->AddAlpha();
          TChannel* plane = c.id == 0    ? &l->R
                            : c.id == 1  ? &l->G
                            : c.id == 2  ? &l->B
                            : c.id == -1 ? l->Alpha()
                                         : nullptr;
          if (plane == nullptr) continue;
          DecodePsdChannel(c, rec.width, rec.height, [&](int32_t y0, int32_t n, const uint8_t* rows) {
            plane->LoadRows(rows, rec.width, y0, n);
          });
        }
        *target = std::move(l);
      } else if (role == "SEL") {
        if (items.size() < 2) throw ProjectFormatError();
        // Later selections are decoded only to find damage, then dropped.
        if (f->mainSelection_) {
          for (const PsdChannel& c : rec.channels) decodeRest(rec, c);
          continue;
        }
        if (rec.width < 1 || rec.height < 1) throw ProjectFormatError();
        // Only the exact text "true" makes the selection hard; any other text makes it soft.
        const bool hard = items[1] == "true";
        auto s = std::make_unique<TKelSelect>(rec.width, rec.height, rec.left, rec.top, hard);
        // The mask is the red channel; the hard mask is set where green is not 0.
        for (const PsdChannel& c : rec.channels) {
          if (c.id == 0)
            DecodePsdChannel(c, rec.width, rec.height, [&](int32_t y0, int32_t n, const uint8_t* rows) {
              s->Mask.LoadRows(rows, rec.width, y0, n);
            });
          else if (c.id == 1 && hard)
            DecodePsdChannel(c, rec.width, rec.height, [&](int32_t y0, int32_t n, const uint8_t* rows) {
              s->LoadHardMaskRows(rows, rec.width, y0, n);
            });
          else
            decodeRest(rec, c);
        }
        if (items.size() > 2) s->FeatherAmount = ParseFloatC(items[2]);
        f->mainSelection_ = std::move(s);
      } else {
        for (const PsdChannel& c : rec.channels) decodeRest(rec, c);
      }
    }
    Progress().Step(1);

    const int32_t w = p.width, h = p.height;
    // The order matters from here: the output and the opened copy are taken from the original, so
    // it must exist first, blank if the file had none.
    if (!f->original_) f->original_ = std::make_unique<TKelLayer>(w, h);
    if (!f->mainSelection_) f->mainSelection_ = std::make_unique<TKelSelect>(w, h, true);
    f->strokeMaskSelection_ = std::make_unique<TKelSelect>(w, h, false);
    // 1 x 1 stands for "no layer"; the step 1 case below tests for a width above 1.
    if (!f->base_) f->base_ = std::make_unique<TKelLayer>(1, 1);
    if (!f->detail_) f->detail_ = std::make_unique<TKelLayer>(1, 1);
    if (!f->output_) f->output_ = std::make_unique<TKelLayer>(ExactCopy(*f->original_));
    f->openedCopy_ = std::make_unique<TKelLayer>(ExactCopy(*f->original_));
    f->FixedFaceWidth = 0;
    f->strokeMaskSelection_->Clear();

    f->strokeCoverage_ = std::make_unique<TChannel>(w, h);
    // The layers get a plain pointer to the coverage plane, so a layer made later must be
    // connected again, as step 1 does. openedCopy_ is left out.
    for (TKelLayer* l : {f->output_.get(), f->original_.get(), f->detail_.get(), f->base_.get()}) {
      f->AttachMainSelection(*l);
      l->SetStrokeMask(f->strokeCoverage_.get());
    }

    // Borrowed from output_: replacing that object, rather than assigning into it as LoadState
    // does, would leave this pointer dangling.
    f->displayed_ = f->output_.get();
    f->displayCode_ = 1;
    vz::ResetRect(f->historyRect_);
    vz::ResetRect(f->paintRect_);
    vz::ResetRect(f->pendingRect_);
    f->SetCheckerboard(100);

    f->mainSelection_->GetBounds();
    f->isSelected = f->mainSelection_->HasSelection;
    f->step_ = p.step;
    // The sign of the stored number carries backToStep1_: 2 gives prevstep 2 and true, -2 gives 2
    // and false, 0 gives 0 and false. The smallest int32 has no positive counterpart, so it
    // becomes the largest one instead of overflowing.
    if (p.prevstep < 1) {
      f->prevstep =
          p.prevstep == std::numeric_limits<int32_t>::min() ? std::numeric_limits<int32_t>::max() : -p.prevstep;
      f->backToStep1_ = false;
    } else {
      f->prevstep = p.prevstep;
      f->backToStep1_ = true;
    }
    f->fwidth = p.fwidth;
    f->fpos = TPoint{p.fposX, p.fposY};
    f->dpi = p.dpi;
    f->retouch_ = p.retouch;
    f->ioParams_.reset();
    // This changes engine-wide state, not the new document, so it waits until the layers have been
    // decoded.
    GlobalCMS().UseProjectProfile(p.profile);

    // Tells whether the file had a mask block, not whether the mask has pixels; an empty rectangle
    // is stored as well.
    if (maskBits != nullptr) {
      TBoolArray mask(static_cast<int32_t>(maskW), static_cast<int32_t>(maskH));
      // Runs on across rows, highest bit of a byte first. In a mask 10 wide, pixel x = 1, y = 1 is
      // bit 11: byte 1, shifted right by 7 - 3 = 4. The array is indexed by column first, although
      // the bits come row by row.
      uint64_t bit = 0;
      for (uint64_t y = 0; y < maskH; ++y)
        for (uint64_t x = 0; x < maskW; ++x, ++bit)
          mask[static_cast<std::size_t>(x)][static_cast<std::size_t>(y)] = (maskBits[bit >> 3] >> (7 - (bit & 7))) & 1;
      f->savedMaskRect_ = maskRect;
      f->savedMask_ = std::move(mask);
      f->savedMaskFeather_ = maskFeather;
    }

    switch (f->step_) {
      case 1:
        f->ViewMode = 1;
        f->MaskSource = 0;
        f->SetDisplayedLayer(1);
        // Step 1 works without base and detail, so layers read from the file are replaced by
        // placeholders.
        if (f->base_->Width() > 1 || f->detail_->Width() > 1) {
          f->base_ = std::make_unique<TKelLayer>(1, 1);
          f->detail_ = std::make_unique<TKelLayer>(1, 1);
          for (TKelLayer* l : {f->detail_.get(), f->base_.get()}) {
            f->AttachMainSelection(*l);
            l->SetStrokeMask(f->strokeCoverage_.get());
          }
        }
        break;
      case 2:
        f->ViewMode = 1;
        f->MaskSource = 1;
        break;
      case 3:
        f->ViewMode = 1;
        f->MaskSource = 0;
        f->SetDisplayedLayer(1);
        break;
      // Other steps keep the output layer on display, as set above.
      default:
        break;
    }
    f->RetouchParamsReloaded = false;
    f->StateReloaded = false;
    return f;
  } catch (const std::exception& e) {
    EngineMessage(std::string(e.what()) + "\n" + loadFailed);
  } catch (...) {
    // Something thrown that is not a std::exception has no text to show, so the file name is given
    // instead.
    EngineMessage(loadFailed + " " + fileName.toStdString());
  }
  return nullptr;
}

}  // namespace vz
