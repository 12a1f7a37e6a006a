// Profile catalogue: the five combo lists of the colour settings dialog from
// one scan, against the plain loop that lists the folders and opens every
// profile file once per combo (cmsOpenProfileFromFile). Fixture: 300 profiles
// (RGB of three classes, grey, CMYK with a small CLUT) in nested folders,
// plus 5 corrupt files and 5 files that are not profiles.

#include <benchmark/benchmark.h>
#include <lcms2.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>

#include "engine/profile_catalogue.h"
#include "tests/support/icc_fixtures.h"

namespace {

using namespace vz;

// Writes a temporary tree of ICC profiles and times one BuildProfileComboLists call on it against
// five PlainLoop passes. Both benchmarks take the folder from Fixture before their loops, so
// writing the files is not timed. Each PlainLoop pass walks the tree, sorts the paths, opens the
// profiles and keeps those that match a class mask and a colour space. The empty log handler is
// installed by the plain-loop benchmark, so lcms errors from unreadable files are ignored there.
void Quiet(cmsContext, cmsUInt32Number, const char*) {}

const QString& Fixture() {
  static QTemporaryDir* dir = [] {
    auto* d = new QTemporaryDir;
    for (int i = 0; i < 300; ++i) {
      // The remainders share their parity, so 12 folders arise with 25 profiles each; i = 7 goes
      // to f1/g3.
      const QString folder = d->path() + QStringLiteral("/f%1/g%2").arg(i % 6).arg(i % 4);
      QDir().mkpath(folder);
      const QString path = folder + QStringLiteral("/p%1.icc").arg(i, 3, 10, QLatin1Char('0'));
      const std::wstring desc = L"Profile " + std::to_wstring(i);
      // Each of the five kinds gets 60 of the 300 profiles.
      switch (i % 5) {
        case 0:
          vz::testing::WriteRgbProfile(path, cmsSigInputClass, desc);
          break;
        case 1:
          vz::testing::WriteRgbProfile(path, cmsSigDisplayClass, desc);
          break;
        case 2:
          vz::testing::WriteRgbProfile(path, cmsSigColorSpaceClass, desc);
          break;
        case 3:
          vz::testing::WriteGrayProfile(path, desc);
          break;
        default:
          vz::testing::WriteCmykProfile(path, desc);
          break;
      }
    }
    for (int i = 0; i < 5; ++i) {
      // arg() replaces both %1 marks, so i = 3 gives /f3/corrupt3.icc. The folders f0 to f4 must
      // already exist, which the loop above ensures.
      QFile bad(d->path() + QStringLiteral("/f%1/corrupt%1.icc").arg(i));
      bad.open(QIODevice::WriteOnly);
      bad.write(QByteArray(200, char('a' + i)));
      QFile text(d->path() + QStringLiteral("/f%1/notes%1.txt").arg(i));
      text.open(QIODevice::WriteOnly);
      text.write("not a profile");
    }
    return d;
  }();
  static const QString path = dir->path();
  return path;
}

// The mask adds up class bits: 1 input, 2 display, 4 colour space, 8 output. A space of 0 accepts
// any colour space.
std::vector<ProfileItem> PlainLoop(const QString& folder, uint32_t mask, uint32_t space) {
  std::vector<ProfileItem> items;
  QStringList paths;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString p = it.next();
    // Lowering the case lets .ICC and .Icm through as well; the .txt files are dropped here
    // without being opened.
    const QString suffix = QFileInfo(p).suffix().toLower();
    if (suffix == QLatin1String("icc") || suffix == QLatin1String("icm")) paths << p;
  }
  // QDirIterator promises no order, so sorting makes the item order repeatable.
  std::sort(paths.begin(), paths.end());
  for (const QString& p : paths) {
    cmsHPROFILE h = cmsOpenProfileFromFile(QFile::encodeName(p).constData(), "r");
    // A corrupt file yields a null handle, which has nothing to read or close.
    if (!h) continue;
    // Stays 0 for other device classes, so bit & mask rejects them whatever the mask.
    uint32_t bit = 0;
    switch (cmsGetDeviceClass(h)) {
      case cmsSigInputClass:
        bit = 1;
        break;
      case cmsSigDisplayClass:
        bit = 2;
        break;
      case cmsSigColorSpaceClass:
        bit = 4;
        break;
      case cmsSigOutputClass:
        bit = 8;
        break;
      default:
        break;
    }
    if ((space == 0 || static_cast<uint32_t>(cmsGetColorSpace(h)) == space) && (bit & mask)) {
      wchar_t buf[256] = {};
      // The buffer size is given in bytes, not characters, hence sizeof. Zeroing buf leaves an
      // empty string if nothing is written.
      cmsGetProfileInfo(h, cmsInfoDescription, "en", "US", buf, sizeof buf);
      items.push_back({QString::fromWCharArray(buf) + QLatin1Char(' '), p});
    }
    // Reached by rejected profiles too, so each handle opened in this pass is released.
    cmsCloseProfile(h);
  }
  return items;
}

void BM_CatalogueFiveLists(benchmark::State& state) {
  const QString folder = Fixture();
  for (auto _ : state) {
    ProfileComboLists lists = BuildProfileComboLists({folder});
    benchmark::DoNotOptimize(lists);
  }
}
BENCHMARK(BM_CatalogueFiveLists)->Unit(benchmark::kMillisecond);

void BM_PlainLoopFiveCombos(benchmark::State& state) {
  cmsSetLogErrorHandler(Quiet);
  const QString folder = Fixture();
  for (auto _ : state) {
    // Mask 7 takes input, display and colour space classes, 15 adds output and 2 is display alone.
    // The second call repeats the first on purpose of cost: each list pays for its own scan.
    auto a = PlainLoop(folder, 7, kSpaceRgb);
    auto b = PlainLoop(folder, 7, kSpaceRgb);
    auto c = PlainLoop(folder, 15, kSpaceCmyk);
    auto d = PlainLoop(folder, 2, kSpaceRgb);
    auto e = PlainLoop(folder, 15, kSpaceAny);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
    benchmark::DoNotOptimize(c);
    benchmark::DoNotOptimize(d);
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_PlainLoopFiveCombos)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
