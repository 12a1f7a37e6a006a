/*
 * Builds reproducible documents and layers, and copies document state into plain values that tests
 * compare before and after an operation. SnapDoc gathers the layers through Snap and PlaneBytes,
 * the defaulted comparisons check every stored field, and the PrintTo overloads let GoogleTest
 * show a mismatch in short form. The file helpers serve EnterStepThroughState, which saves a
 * document, edits the saved folder and loads it back. The scoped types change process-wide values
 * in their constructor and reset them in their destructor, so they belong on the stack around the
 * code under test.
 */
#pragma once
// Shared helpers of the engine tests: documents from seeded pictures, a fake
// language, scoped process-wide values and deep snapshots of a document.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <clocale>
#include <cstdint>
#include <functional>
#include <iostream>
#include <locale>
#include <map>
#include <memory>
#include <ostream>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/my_filter.h"
#include "platform/core/globals.h"
#include "platform/core/texts.h"
#include "raster/kel_stream.h"

namespace vz::test {

// The standard fixes the output of mt19937, so a seed gives the same picture on every platform.
// Each pixel draws red, green and blue in turn and keeps the low eight bits of each number.
inline std::unique_ptr<TMyFilter> MakeDoc(int32_t w, int32_t h, uint32_t seed = 1) {
  std::mt19937 rng(seed);
  const size_t n = size_t(w) * size_t(h);
  std::vector<uint8_t> r(n), g(n), b(n);
  for (size_t i = 0; i < n; ++i) {
    r[i] = uint8_t(rng());
    g[i] = uint8_t(rng());
    b[i] = uint8_t(rng());
  }
  return TMyFilter::Create(r.data(), g.data(), b.data(), w, h, nullptr);
}

class FakeTexts final : public ITextLookup {
 public:
  // An unknown key gives an empty string instead of an error.
  std::string Text(const std::string& key) const override {
    auto it = texts.find(key);
    return it == texts.end() ? std::string() : it->second;
  }
  std::map<std::string, std::string> texts;
};

// The destructor clears the lookup instead of bringing back an earlier one, so these scopes must
// not be nested.
struct ScopedTexts {
  explicit ScopedTexts(const ITextLookup* t) { SetTextLookup(t); }
  ~ScopedTexts() { SetTextLookup(nullptr); }
};

struct ScopedHistoryLimit {
  // The member is initialised before the constructor body runs, so it holds the limit from before
  // the change.
  explicit ScopedHistoryLimit(int32_t limit) : old(Globals().HistoryLimit) { Globals().HistoryLimit = limit; }
  ~ScopedHistoryLimit() { Globals().HistoryLimit = old; }
  int32_t old;
};

// A deep copy of one layer, independent of later writes to it. An absent layer keeps the defaults,
// and a layer without alpha leaves that plane empty.
struct LayerSnap {
  bool present = false;
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool alpha = false;
  TPoint corners[4];
  std::vector<uint8_t> r, g, b, a;
  bool operator==(const LayerSnap&) const = default;
};

inline std::vector<uint8_t> PlaneBytes(const TChannel& c) {
  return std::vector<uint8_t>(c.Data(), c.Data() + c.Pixels().Size());
}

// A null layer gives a snapshot marked absent. Corners are read from the red plane alone; when
// they are not wanted they keep their default, so compare only snapshots taken with the same
// setting.
inline LayerSnap Snap(const TKelLayer* l, bool withCorners = true) {
  LayerSnap s;
  if (!l) return s;
  s.present = true;
  s.x = l->X(), s.y = l->Y(), s.w = l->Width(), s.h = l->Height();
  s.alpha = l->HasAlpha();
  if (withCorners) {
    s.corners[0] = l->R.Corner1, s.corners[1] = l->R.Corner2, s.corners[2] = l->R.Corner3, s.corners[3] = l->R.Corner4;
  }
  s.r = PlaneBytes(l->R), s.g = PlaneBytes(l->G), s.b = PlaneBytes(l->B);
  if (l->HasAlpha()) s.a = PlaneBytes(*l->Alpha());
  return s;
}

struct DocSnap {
  LayerSnap output, original, detail, base, background;
  std::vector<uint8_t> mask, hard;
  bool hasSelection = false;
  bool backToStep1 = false;
  int32_t step = 0, width = 0, height = 0;
  TRetouchParams retouch;
  TRect savedRect;
  std::vector<uint8_t> savedMask;
  bool operator==(const DocSnap&) const = default;
};

// GoogleTest finds this overload through the type's namespace. It prints a short checksum per
// plane instead of thousands of bytes; comparison still uses the full data, so unequal planes can
// in rare cases print the same number.
inline void PrintTo(const LayerSnap& s, std::ostream* os) {
  if (!s.present) {
    *os << "(absent)";
    return;
  }
  auto sum = [](const std::vector<uint8_t>& v) {
    // Each byte is mixed in by xor and multiplication, so its position matters too. An empty
    // plane, such as a missing alpha, prints the start value modulo 100000, which is 65603.
    uint64_t h = 1469598103934665603ull;
    for (uint8_t b : v) h = (h ^ b) * 1099511628211ull;
    return h % 100000;
  };
  *os << s.w << "x" << s.h << "@" << s.x << "," << s.y << (s.alpha ? " alpha" : "") << " corners(" << s.corners[0].X
      << "," << s.corners[0].Y << " " << s.corners[3].X << "," << s.corners[3].Y << ") rgba#" << sum(s.r) << "/"
      << sum(s.g) << "/" << sum(s.b) << "/" << sum(s.a);
}

// Retouch parameters are shown as zero or set plus one value, so two differing sets can print
// alike although the comparison fails.
inline void PrintTo(const DocSnap& s, std::ostream* os) {
  *os << "\n output ";
  PrintTo(s.output, os);
  *os << "\n original ";
  PrintTo(s.original, os);
  *os << "\n detail ";
  PrintTo(s.detail, os);
  *os << "\n base ";
  PrintTo(s.base, os);
  *os << "\n background ";
  PrintTo(s.background, os);
  *os << "\n selection " << s.mask.size() << "/" << s.hard.size() << (s.hasSelection ? " on" : " off")
      << " mask==" << std::hash<std::string>()(std::string(s.mask.begin(), s.mask.end())) % 100000
      << " hard==" << std::hash<std::string>()(std::string(s.hard.begin(), s.hard.end())) % 100000 << "\n step "
      << s.step << " back " << s.backToStep1 << " size " << s.width << "x" << s.height << " retouch "
      << (s.retouch == TRetouchParams{} ? "zero" : "set") << " lr " << s.retouch.prLR << " saved " << s.savedRect.Left
      << "," << s.savedRect.Top << "," << s.savedRect.Right << "," << s.savedRect.Bottom << " " << s.savedMask.size();
}

// Withcorners = false compares what the state folder keeps.
inline DocSnap SnapDoc(TMyFilter& f, bool withCorners = true) {
  DocSnap s;
  s.output = Snap(&f.Output(), withCorners);
  s.original = Snap(&f.Original(), withCorners);
  s.detail = Snap(&f.Detail(), withCorners);
  s.base = Snap(&f.Base(), withCorners);
  s.background = Snap(f.Background(), withCorners);
  const TKelSelect& sel = f.GetSelection();
  s.mask = PlaneBytes(sel.Mask);
  // The hard mask may be absent and then stays an empty vector. The width is widened before
  // multiplying so that the product is computed in size_t.
  if (const TBoolArray* h = sel.HardMask()) s.hard.assign(h->Data(), h->Data() + size_t(h->Width()) * h->Height());
  s.hasSelection = sel.HasSelection;
  s.backToStep1 = f.CanGoBackToStep1();
  s.step = f.GetStep();
  s.width = f.GetWidth();
  s.height = f.GetHeight();
  f.GetRetouchParams(s.retouch);
  s.savedRect = f.SavedMaskRect();
  const TBoolArray& m = f.SavedMask();
  s.savedMask.assign(m.Data(), m.Data() + size_t(m.Width()) * m.Height());
  return s;
}

// A file that cannot be opened gives an empty vector, the same as an empty file.
inline std::vector<uint8_t> ReadAll(const std::string& path) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return {};
  const QByteArray a = f.readAll();
  return std::vector<uint8_t>(a.begin(), a.end());
}

// Truncation matters when a shorter text replaces a longer one: no old bytes remain at the end. A
// file that cannot be opened throws, so a test does not go on with old contents.
inline void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) throw std::runtime_error("cannot write " + path);
  f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
}

inline void WriteText(const std::string& path, const std::string& text) {
  WriteAll(path, std::vector<uint8_t>(text.begin(), text.end()));
}

inline std::string ReadText(const std::string& path) {
  const std::vector<uint8_t> b = ReadAll(path);
  return std::string(b.begin(), b.end());
}

// Replaces the value of one "param.par" line.
inline void SetParam(const std::string& folder, const std::string& key, const std::string& value) {
  // The folder must end in a slash, because the file name is appended directly.
  std::string t = ReadText(folder + "param.par");
  // Takes the first match in the text, so the key with its comma must not occur earlier, for
  // instance at the end of a longer key. For a missing key the position is npos and replace throws
  // out_of_range.
  const size_t at = t.find(key + ",");
  const size_t end = t.find("\r\n", at);
  // Stops before the line break and keeps it: for key step and value 2, "step,1" becomes "step,2".
  t.replace(at, end - at, key + "," + value);
  WriteText(folder + "param.par", t);
}

// Fills one plane after the other, so a seed gives a different picture here than in MakeDoc. Alpha
// is drawn last, which keeps the colour planes the same with or without it.
inline TKelLayer RandomLayer(int32_t w, int32_t h, uint32_t seed, bool alpha = false) {
  std::mt19937 rng(seed);
  TKelLayer l(w, h);
  for (TChannel* c : {&l.R, &l.G, &l.B}) {
    uint8_t* d = c->MutableData();
    for (size_t i = 0; i < c->Pixels().Size(); ++i) d[i] = uint8_t(rng());
  }
  if (alpha) {
    l.AddAlpha();
    uint8_t* d = l.Alpha()->MutableData();
    for (size_t i = 0; i < l.Alpha()->Pixels().Size(); ++i) d[i] = uint8_t(rng());
  }
  return l;
}

// A comma decimal separator for the scope: the C++ global locale always, and
// the C library's locale when a comma locale is installed (CLibraryChanged
// says whether it was; a machine without one runs the C++ half only).
class ScopedCommaDecimalLocale {
 public:
  ScopedCommaDecimalLocale()
      : oldCpp_(std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct))),
        oldC_(std::setlocale(LC_ALL, nullptr)) {
    // setlocale returns null and changes nothing for a name that is not installed, so the loop
    // stops at the first one that is.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "de_DE"})
      if (std::setlocale(LC_ALL, name)) {
        cChanged_ = true;
        break;
      }
    if (!cChanged_) std::cout << "[ note ] no comma-decimal C locale is installed: only the C++ locale was changed\n";
  }
  ~ScopedCommaDecimalLocale() {
    std::setlocale(LC_ALL, oldC_.c_str());
    std::locale::global(oldCpp_);
  }
  ScopedCommaDecimalLocale(const ScopedCommaDecimalLocale&) = delete;
  ScopedCommaDecimalLocale& operator=(const ScopedCommaDecimalLocale&) = delete;
  bool CLibraryChanged() const { return cChanged_; }

 private:
  class CommaNumpunct : public std::numpunct<char> {
   protected:
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    // Groups of three digits: 1234567 is written as 1.234.567, and 0.5 as 0,5. Code that formats
    // numbers with the global locale therefore shows up in both ways.
    std::string do_grouping() const override { return "\3"; }
  };
  std::locale oldCpp_;
  // Kept as a string because later setlocale calls may overwrite the buffer that the returned
  // pointer refers to.
  std::string oldC_;
  bool cChanged_ = false;
};

// Moves a document into Step (2 or 3) through a state folder with
// full-size base and detail layers.
inline void EnterStepThroughState(TMyFilter& f, int32_t step, uint32_t seed) {
  // The temporary folder is deleted when the function returns, so it exists just for the round
  // trip.
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString() + "/";
  f.SaveState(folder);
  // SaveState must come first, since it writes the param.par that is edited here; LoadState comes
  // last, after both layer files are replaced.
  SetParam(folder, "step", std::to_string(step));
  std::vector<uint8_t> bytes;
  SaveToStream(RandomLayer(f.GetWidth(), f.GetHeight(), seed), bytes);
  WriteAll(folder + "LM.vxl", bytes);
  // Emptied so that no bytes of LM.vxl can end up in HP.vxl. The second layer uses the next seed
  // and so differs from the first.
  bytes.clear();
  SaveToStream(RandomLayer(f.GetWidth(), f.GetHeight(), seed + 1), bytes);
  WriteAll(folder + "HP.vxl", bytes);
  f.LoadState(folder);
}

}  // namespace vz::test
