// History costs on a 6000 x 4000 document (RGB, no alpha), history limit 3
// so that the steady state frees the oldest event as real use does, and a
// budget that never evicts. Each case is paired with memcpy of the bytes it
// must move at least ("<pair>/ours" against "<pair>/ref"):
//   stroke, whole: the before-copy (the live layer detaches from it on the
//     first write: W x H x 3) plus the two captured rectangles;
//   undo_redo_*: the two captured rectangles;
//   add_only: AddHistoryEvent of a 201 x 201 rectangle alone, against its two
//     captures (shows the fixed costs: event allocation, heap query).
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "engine/my_filter.h"
#include "platform/core/globals.h"

namespace {

constexpr int32_t kW = 6000;
constexpr int32_t kH = 4000;
constexpr int32_t kDab = 201;
constexpr std::size_t kPlane = std::size_t(kW) * kH;
constexpr std::size_t kDabBytes = std::size_t(kDab) * kDab * 3;

std::unique_ptr<vz::TMyFilter> MakeDocument() {
  vz::Globals().HistoryLimit = 3;
  std::vector<uint8_t> r(kPlane), g(kPlane), b(kPlane);
  for (std::size_t i = 0; i < kPlane; ++i) {
    r[i] = uint8_t(i * 7);
    g[i] = uint8_t(i >> 3);
    b[i] = uint8_t(i * 13 + 5);
  }
  auto f = vz::TMyFilter::Create(r.data(), g.data(), b.data(), kW, kH, nullptr);
  f->MemoryBudget = int64_t(1) << 40;
  return f;
}

void Edit(vz::TMyFilter& f, const vz::TRect& rect) {
  f.PrepareHistoryEvent(1);
  vz::TKelLayer& out = f.Output();
  for (vz::TChannel* c : {&out.R, &out.G, &out.B}) {
    uint8_t* d = c->MutableData();
    d[std::size_t(kW / 2) * kH + kH / 2] ^= 1;
  }
  f.AddDirtyRect(rect);
  f.AddHistoryEvent(1, "edit", 2);
}

const vz::TRect kDabRect{kW / 2 - 100, kH / 2 - 100, kW / 2 + 101, kH / 2 + 101};
const vz::TRect kWholeRect{0, 0, kW, kH};

void MemcpyBytes(benchmark::State& state, std::size_t bytes) {
  std::vector<uint8_t> src(bytes, 1), dst(bytes, 2);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::ClobberMemory();
  }
}

void StrokeOurs(benchmark::State& state) {
  auto f = MakeDocument();
  for (auto _ : state) Edit(*f, kDabRect);
}
void StrokeRef(benchmark::State& state) { MemcpyBytes(state, kPlane * 3 + 2 * kDabBytes); }

void WholeOurs(benchmark::State& state) {
  auto f = MakeDocument();
  for (auto _ : state) Edit(*f, kWholeRect);
}
void WholeRef(benchmark::State& state) { MemcpyBytes(state, kPlane * 3 * 3); }

void UndoRedoStrokeOurs(benchmark::State& state) {
  auto f = MakeDocument();
  Edit(*f, kDabRect);
  for (auto _ : state) {
    f->Undo(1);
    f->Redo(1);
  }
}
void UndoRedoStrokeRef(benchmark::State& state) { MemcpyBytes(state, 2 * kDabBytes); }

void UndoRedoWholeOurs(benchmark::State& state) {
  auto f = MakeDocument();
  Edit(*f, kWholeRect);
  for (auto _ : state) {
    f->Undo(1);
    f->Redo(1);
  }
}
void UndoRedoWholeRef(benchmark::State& state) { MemcpyBytes(state, 2 * kPlane * 3); }

void AddOnlyOurs(benchmark::State& state) {
  auto f = MakeDocument();
  for (auto _ : state) {
    f->PrepareHistoryEvent(1);
    f->AddDirtyRect(kDabRect);
    f->AddHistoryEvent(1, "edit", 2);
  }
}
void AddOnlyRef(benchmark::State& state) { MemcpyBytes(state, 2 * kDabBytes); }

}  // namespace

BENCHMARK(StrokeOurs)->Name("stroke/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(StrokeRef)->Name("stroke/ref")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WholeOurs)->Name("whole/ours")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WholeRef)->Name("whole/ref")->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(UndoRedoStrokeOurs)->Name("undo_redo_stroke/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(UndoRedoStrokeRef)->Name("undo_redo_stroke/ref")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(UndoRedoWholeOurs)->Name("undo_redo_whole/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(UndoRedoWholeRef)->Name("undo_redo_whole/ref")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(AddOnlyOurs)->Name("add_only/ours")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(AddOnlyRef)->Name("add_only/ref")->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_MAIN();
