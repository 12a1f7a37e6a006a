// Switching the language of the real main window (offscreen platform): each
// switch runs the language menu's action (Italian, which has none, through
// its index and ApplyLanguage) and ends when the window has laid itself out
// and painted (grab() of the window).
//   lang_<file>/ours  the switch into that language, median of the runs
//   lang_<file>/ref   the same assignments from a prepared in-memory list
//                     (no file, no decoding), then the same grab()
//   lang_first_<file>/info  the first switch into Thai and the CJK languages
//                           (cold font caches), measured once at start
// A switch that leaves the English caption of Open in place reports an
// error (the language files were not found). A quick run (scripts/bench
// --quick) repeats each once.
#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "app/startup.h"
#include "bench/helpers/window_scene.h"
#include "bench/quick.h"
#include "dialogs/cms_first_time.h"
#include "mainwindow/form1.h"
#include "platform/core/globals.h"
#include "platform/settings_keys.h"
#include "platform/settings_store.h"

namespace {

struct Language {
  const char* file;
  int32_t index;
};
constexpr Language kLanguages[] = {{"Thai", 0},     {"English", 1},           {"Chinese_PRC", 2},
                                   {"Korean", 3},   {"Chinese_tradition", 4}, {"Spanish", 5},
                                   {"Japanese", 6}, {"Italian", 7},           {"Indo", 8}};

struct Fixture {
  QTemporaryDir dir;
  std::unique_ptr<vz::SettingsStore> store;
  std::unique_ptr<vz::TForm1> form;
  std::vector<std::pair<const char*, double>> first;
  Fixture() {
    store = std::make_unique<vz::SettingsStore>(dir.filePath("GlimoraVestaZide.conf"));
    store->WriteBool(vz::keys::kCMS, vz::keys::kEnableCMS, false);
    store->Sync();
    form = vzbench::StartSettledWindow(*store);
    // The language files are built into the program folder, not beside the
    // benchmark.
    vz::Globals().LanguageFolder = VZ_BENCH_PROGRAM_DIR;
    for (const Language& l : kLanguages) {
      if (l.index != 0 && l.index != 2 && l.index != 3 && l.index != 4 && l.index != 6) continue;
      QElapsedTimer t;
      t.start();
      Switch(l.index);
      first.push_back({l.file, static_cast<double>(t.nsecsElapsed()) / 1e6});
    }
  }
  void Switch(int32_t index) {
    QAction* items[] = {form->mnuThai,    form->mnuEnglish,  form->mnuChinese, form->mnuKorean,   form->mnuTaiwan,
                        form->mnuSpanish, form->mnuJapanese, nullptr,          form->mnuIndonesia};
    if (items[index] != nullptr) {
      items[index]->trigger();
    } else {
      vz::Globals().LanguageIndex = index;
      form->ApplyLanguage();
    }
    QPixmap shot = form->grab();
    benchmark::DoNotOptimize(shot.cacheKey());
  }
};

Fixture& F() {
  static Fixture f;
  return f;
}

void BM_Switch(benchmark::State& state, int32_t index) {
  if (index != 1) {
    F().Switch(1);
    const QString english = F().form->Open1->text();
    F().Switch(index);
    if (F().form->Open1->text() == english) state.SkipWithError("the language file was not read");
  }
  for (auto _ : state) {
    state.PauseTiming();
    F().Switch(index == 1 ? 5 : 1);  // from another language each time
    state.ResumeTiming();
    F().Switch(index);
  }
}

void BM_Prepared(benchmark::State& state, int32_t index) {
  // The texts of the language read once, outside the timing.
  F().Switch(index);
  auto rows = F().form->LanguageRows();
  std::vector<QString> texts;
  for (const auto& row : rows)
    texts.push_back(row.englishDefault ? F().form->ReadLanguage(*row.key, QString::fromUtf8(row.englishDefault))
                                       : F().form->ReadLanguage(*row.key));
  for (auto _ : state) {
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].set(texts[i]);
    QPixmap shot = F().form->grab();
    benchmark::DoNotOptimize(shot.cacheKey());
  }
}

void BM_First(benchmark::State& state, std::size_t i) {
  for (auto _ : state) state.SetIterationTime(F().first[i].second / 1000.0);
}

}  // namespace

int main(int argc, char** argv) {
  QTemporaryDir home;
  qputenv("XDG_DATA_HOME", home.filePath("data").toLocal8Bit());
  qputenv("XDG_CACHE_HOME", home.filePath("cache").toLocal8Bit());
  qputenv("XDG_CONFIG_HOME", home.filePath("config").toLocal8Bit());
  if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  for (const Language& l : kLanguages) {
    benchmark::RegisterBenchmark((std::string("lang_") + l.file + "/ours").c_str(), BM_Switch, l.index)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(vzbench::Count(5))
        ->Iterations(1)
        ->ReportAggregatesOnly(true);
    benchmark::RegisterBenchmark((std::string("lang_") + l.file + "/ref").c_str(), BM_Prepared, l.index)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Repetitions(vzbench::Count(5))
        ->Iterations(1)
        ->ReportAggregatesOnly(true);
  }
  const char* firsts[] = {"Thai", "Chinese_PRC", "Korean", "Chinese_tradition", "Japanese"};
  for (std::size_t i = 0; i < 5; ++i)
    benchmark::RegisterBenchmark((std::string("lang_first_") + firsts[i] + "/info").c_str(), BM_First, i)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  F().form.reset();
  benchmark::Shutdown();
  return 0;
}
