// Saving a long session: 20,000 typed tokens and 200 marker events in a real SQLite store (WAL, on
// disk). Measures the incremental save after one more word (one token row), a save of an unchanged
// engine (an empty transaction), and the first save of the whole session in a run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/engine.h"
#include "memory/heap_tuning.h"
#include "store/store.h"

namespace quillon {
namespace {

constexpr int kParagraphs = 200;
constexpr int kWordsPerParagraph = 100;

Engine make_session() {
  Engine engine;
  for (int p = 0; p < kParagraphs; ++p) {
    std::string text;
    for (int w = 0; w < kWordsPerParagraph; ++w) text += "word" + std::to_string((p * 31 + w) % 500) + " ";
    engine.push_typed_text(text);
    engine.run_command("mark p" + std::to_string(p));
  }
  return engine;
}

struct TempStore {
  TempStore() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    Result<Store> opened = Store::open_at((dir / "q.sqlite").string());
    if (!opened) std::abort();
    store.emplace(std::move(opened).value());
  }
  ~TempStore() {
    store.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  std::optional<Store> store;
};

void BM_SaveOneMoreWord(benchmark::State& state) {
  TempStore temp;
  Engine engine = make_session();
  if (!temp.store->save_session("s-1", engine)) std::abort();
  for (auto _ : state) {
    state.PauseTiming();
    engine.push_typed_text("more");
    state.ResumeTiming();
    if (!temp.store->save_session("s-1", engine)) std::abort();
  }
}
BENCHMARK(BM_SaveOneMoreWord)->Unit(benchmark::kMicrosecond);

void BM_SaveUnchanged(benchmark::State& state) {
  TempStore temp;
  const Engine engine = make_session();
  if (!temp.store->save_session("s-1", engine)) std::abort();
  for (auto _ : state)
    if (!temp.store->save_session("s-1", engine)) std::abort();
}
BENCHMARK(BM_SaveUnchanged)->Unit(benchmark::kMicrosecond);

void BM_FirstSaveInARun(benchmark::State& state) {
  TempStore temp;
  const Engine engine = make_session();
  for (auto _ : state) {
    state.PauseTiming();
    temp.store->saved_token_counts.clear();  // as after a restart
    temp.store->saved_event_statuses.clear();
    state.ResumeTiming();
    if (!temp.store->save_session("s-1", engine)) std::abort();
  }
}
BENCHMARK(BM_FirstSaveInARun)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillon

int main(int argc, char** argv) {
  quillon::platform::keep_freed_memory_for_reuse();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
