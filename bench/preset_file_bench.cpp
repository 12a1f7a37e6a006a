// The adjust-colour preset file with 10,000 records (about 1.3 MB):
//   load/ours  TColorandLevelPresetList::LoadFromFile of the file;
//   load/ref   reading the same file and splitting its bytes into lines with
//              a plain loop (no parsing);
//   save/ours  SaveToFile of the loaded list (through QSaveFile);
//   save/ref   writing the same prepared bytes through QSaveFile.
// The set-up checks once that the saved bytes equal the generated ones.
#include <benchmark/benchmark.h>

#include <QFile>
#include <QSaveFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "panels/preset_format.h"
#include "panels/preset_lists.h"

namespace {

// Builds preset text in memory, writes it to a temporary folder, and times loading and saving it
// against plain file work. Each benchmark calls F() ahead of its loop, so the generation and the
// round-trip check stay outside the timing. The list loaded during that set-up is the one SaveOurs
// writes out, while SaveRef writes the generated text to the same output path.
constexpr int kRecords = 10000;

// The order and number of the values must match what SaveToFile writes, since Fixture compares the
// two byte for byte and aborts on a difference.
std::string Generate() {
  std::string out;
  for (int n = 0; n < kRecords; ++n) {
    vz::AppendPresetName(out, "Preset " + std::to_string(n));
    for (int i = 0; i < 15; ++i) vz::AppendPresetInt(out, (n * 7 + i * 13) % 256);
    vz::AppendPresetReal(out, 1.0 + n * 0.001);
    // Covers -100 to 100: for n = 0 and i = 7, 217 % 201 is 16, which gives -84.
    for (int i = 0; i < 17; ++i) vz::AppendPresetInt(out, (n + i * 31) % 201 - 100);
    vz::AppendPresetInt(out, n % 2);
    for (int i = 0; i < 3; ++i) vz::AppendPresetInt(out, (n * 3 + i) % 256);
  }
  return out;
}

struct Fixture {
  Fixture() {
    bytes = Generate();
    input = dir.path().toStdString() + "/colorbalance.cps";
    output = dir.path().toStdString() + "/saved.cps";
    QFile f(QString::fromStdString(input));
    if (!f.open(QIODevice::WriteOnly) || f.write(bytes.data(), qint64(bytes.size())) != qint64(bytes.size()))
      std::abort();
    f.close();
    // An empty error text alone is not enough; the count must also be 10,000, so a partly read
    // file stops the program.
    if (!list.LoadFromFile(input, dir.path().toStdString() + "/").error.empty() || list.Count() != kRecords)
      std::abort();
    if (!list.SaveToFile(output).empty()) std::abort();
    QFile saved(QString::fromStdString(output));
    if (!saved.open(QIODevice::ReadOnly) || saved.readAll().toStdString() != bytes) {
      std::fprintf(stderr, "saved bytes differ from the input\n");
      std::abort();
    }
  }
  QTemporaryDir dir;
  std::string bytes, input, output;
  vz::TColorandLevelPresetList list;
};

Fixture& F() {
  static Fixture f;
  return f;
}

void LoadOurs(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    // A fresh list in each iteration keeps earlier records out of the measured load; its
    // construction and destruction are timed too.
    vz::TColorandLevelPresetList list;
    benchmark::DoNotOptimize(list.LoadFromFile(f.input, f.dir.path().toStdString() + "/"));
    benchmark::DoNotOptimize(list.items.data());
  }
}

void LoadRef(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    QFile file(QString::fromStdString(f.input));
    if (!file.open(QIODevice::ReadOnly)) std::abort();
    const QByteArray b = file.readAll();
    std::size_t lines = 0, start = 0;
    for (qsizetype i = 0; i < b.size(); ++i) {
      if (b[i] == '\n') {
        // Counts only non-empty lines: "ab\n\ncd\n" gives 2, because at the second newline i
        // equals start. Bytes after the last newline are not counted.
        lines += (std::size_t(i) > start);
        start = std::size_t(i) + 1;
      }
    }
    benchmark::DoNotOptimize(lines);
  }
}

void SaveOurs(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) benchmark::DoNotOptimize(f.list.SaveToFile(f.output));
}

void SaveRef(benchmark::State& state) {
  Fixture& f = F();
  for (auto _ : state) {
    QSaveFile file(QString::fromStdString(f.output));
    // QSaveFile writes to a temporary file and puts it in place of the target only on commit(), so
    // the commit belongs to the measured cost.
    if (!file.open(QIODevice::WriteOnly) ||
        file.write(f.bytes.data(), qint64(f.bytes.size())) != qint64(f.bytes.size()) || !file.commit())
      std::abort();
  }
}

// Begins with -> so that it continues the registration chain it follows. Each benchmark is
// repeated five times and only the aggregates are reported.
#define VZ_PRESET_BENCH ->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true)
BENCHMARK(LoadOurs)->Name("preset_load/ours") VZ_PRESET_BENCH;
BENCHMARK(LoadRef)->Name("preset_load/ref") VZ_PRESET_BENCH;
BENCHMARK(SaveOurs)->Name("preset_save/ours") VZ_PRESET_BENCH;
BENCHMARK(SaveRef)->Name("preset_save/ref") VZ_PRESET_BENCH;

}  // namespace

BENCHMARK_MAIN();
