// Opening a five-layer 6000 x 4000 project (.vxf) into a document: the
// tagged header (size, step 3), then a PSD with raw 8-bit RGB layers "OR",
// "LM", "HP", "OP" and "SEL,true" and a raw composite, written once into a
// temporary folder.
//   project_open/ours  TMyFilter::CreateFromProjectFile
//   project_open/ref   reading the file's bytes alone (QFile::readAll), the
//                      floor of any reader
// Counters: peak_mb, the rise of the process's peak resident size during one
// open (the peak is reset through /proc/self/clear_refs first; 0 where that
// is refused), and layers_mb, the five layers' own pixel bytes (3 a pixel).
// A quick run (scripts/bench --quick) uses 600 x 400 and one iteration.
#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/quick.h"
#include "engine/my_filter.h"

namespace {

void Be16(QByteArray& b, uint16_t v) { b.append(char(v >> 8)).append(char(v)); }
void Be32(QByteArray& b, uint32_t v) {
  Be16(b, uint16_t(v >> 16));
  Be16(b, uint16_t(v));
}
void Le16(QByteArray& b, uint16_t v) { b.append(char(v)).append(char(v >> 8)); }
void Le32(QByteArray& b, uint32_t v) {
  Le16(b, uint16_t(v));
  Le16(b, uint16_t(v >> 16));
}

struct Project {
  int w = vzbench::Quick() ? 600 : 6000;
  int h = vzbench::Quick() ? 400 : 4000;
  QTemporaryDir dir;
  QString path;
  Project() {
    path = dir.filePath("five.vxf");
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return;
    QByteArray head;
    Le16(head, 1);  // size
    Le32(head, 8);
    Le32(head, uint32_t(w));
    Le32(head, uint32_t(h));
    Le16(head, 3);  // step 3, back to step 1 possible
    Le32(head, 8);
    Le32(head, 3);
    Le32(head, 2);
    Le16(head, 0xFFFF);
    f.write(head);

    const char* names[] = {"OR", "LM", "HP", "OP", "SEL,true"};
    const uint64_t plane = uint64_t(w) * h;
    QByteArray psd;
    psd.append("8BPS");
    Be16(psd, 1);
    psd.append(6, '\0');
    Be16(psd, 3);
    Be32(psd, uint32_t(h));
    Be32(psd, uint32_t(w));
    Be16(psd, 8);
    Be16(psd, 3);
    Be32(psd, 0);  // colour mode data
    Be32(psd, 0);  // image resources
    QByteArray records;
    Be16(records, 5);
    for (const char* name : names) {
      Be32(records, 0);
      Be32(records, 0);
      Be32(records, uint32_t(h));
      Be32(records, uint32_t(w));
      Be16(records, 3);
      for (int16_t c = 0; c < 3; ++c) {
        Be16(records, uint16_t(c));
        Be32(records, uint32_t(plane + 2));
      }
      records.append("8BIMnorm");
      records.append(char(255)).append('\0').append('\0').append('\0');
      QByteArray extra;
      Be32(extra, 0);
      Be32(extra, 0);
      const int n = int(std::strlen(name));
      extra.append(char(n)).append(name);
      while ((extra.size() - 8) % 4 != 0) extra.append('\0');
      Be32(records, uint32_t(extra.size()));
      records.append(extra);
    }
    const uint64_t layerInfo = uint64_t(records.size()) + 5 * 3 * (plane + 2);
    const uint64_t layerInfoPadded = layerInfo + (layerInfo & 1);
    Be32(psd, uint32_t(4 + layerInfoPadded + 4));
    Be32(psd, uint32_t(layerInfoPadded));
    psd.append(records);
    f.write(psd);
    // Gradient plus noise in every channel of every layer.
    std::vector<char> channel(plane);
    std::mt19937 rng(3);
    for (int layer = 0; layer < 5; ++layer)
      for (int c = 0; c < 3; ++c) {
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            channel[size_t(y) * w + x] = char(((c == 0   ? x * 255 / w
                                                : c == 1 ? y * 255 / h
                                                         : (x + y) / 40) +
                                               int(rng() % 16) + layer * 7) &
                                              255);
        const char raw[2] = {0, 0};
        f.write(raw, 2);
        f.write(channel.data(), qint64(plane));
      }
    if (layerInfo & 1) f.write("\0", 1);
    QByteArray tail;
    Be32(tail, 0);  // global layer mask
    Be16(tail, 0);  // composite, raw
    f.write(tail);
    for (int c = 0; c < 3; ++c) f.write(channel.data(), qint64(plane));
  }
};

Project& P() {
  static Project p;
  return p;
}

// The peak resident size in KiB (VmHWM).
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      long kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 12, '\n');
  }
  return 0;
}

bool ResetPeak() {
  std::ofstream refs("/proc/self/clear_refs");
  refs << "5";
  refs.flush();
  return bool(refs);
}

void BM_Ours(benchmark::State& state) {
  Project& p = P();
  double peakMb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const bool reset = ResetPeak();
    const long before = PeakKiB();
    state.ResumeTiming();
    std::unique_ptr<vz::TMyFilter> f = vz::TMyFilter::CreateFromProjectFile(p.path);
    state.PauseTiming();
    if (!f) {
      state.SkipWithError("the project did not open");
      break;
    }
    if (reset) peakMb = std::max(peakMb, double(PeakKiB() - before) / 1024.0);
    f.reset();
    state.ResumeTiming();
  }
  state.counters["peak_mb"] = peakMb;
  state.counters["layers_mb"] = 5.0 * p.w * p.h * 3 / (1024.0 * 1024.0);
}

void BM_Ref(benchmark::State& state) {
  Project& p = P();
  for (auto _ : state) {
    QFile f(p.path);
    if (!f.open(QIODevice::ReadOnly)) {
      state.SkipWithError("cannot read the project");
      break;
    }
    const QByteArray bytes = f.readAll();
    benchmark::DoNotOptimize(bytes.constData());
  }
}

BENCHMARK(BM_Ours)
    ->Name("project_open/ours")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(vzbench::Count(3));
BENCHMARK(BM_Ref)
    ->Name("project_open/ref")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(vzbench::Count(3));

}  // namespace

BENCHMARK_MAIN();
