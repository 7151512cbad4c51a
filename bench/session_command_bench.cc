// The session commands the main window calls on every visit of its pages: `sessions_list` over 2,000
// stored sessions of 200 tokens each (listed again, and first after start), and `get_doc` of a live
// session of 20,000 tokens (the document already folded, and after one more word). Each should stay
// under 16 ms, a frame.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/application.h"
#include "publishing/publish.h"
#include "sessions/session_commands.h"
#include "store/store.h"

namespace quillon {
namespace {

constexpr int kSessions = 2000;
constexpr int kTokensPerSession = 200;
constexpr int kParagraphs = 200;
constexpr int kWordsPerParagraph = 100;

class NoWindows final : public platform::WindowEvents {
 public:
  Status emit_to(std::string_view, std::string_view, std::string_view) override { return ok_status(); }
  Status emit_all(std::string_view, std::string_view) override { return ok_status(); }
};

std::string words(int count, int seed) {
  std::string text;
  for (int w = 0; w < count; ++w) text += "word" + std::to_string((seed * 31 + w) % 500) + " ";
  return text;
}

// An application over a store in a temporary folder, its live session `engine`.
struct BenchApp {
  explicit BenchApp(Engine engine) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    Result<Store> opened = Store::open_at((dir / "q.sqlite").string());
    if (!opened) std::abort();
    state = std::make_shared<AppState>(std::move(engine), "s-1", std::move(opened).value(), AppSettings());
    app.emplace(state, windows);
  }
  ~BenchApp() {
    app.reset();
    state.reset();
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  NoWindows windows;
  std::shared_ptr<AppState> state;
  std::optional<Application> app;
};

void BM_SessionsList(benchmark::State& state) {
  BenchApp bench{Engine()};
  {
    auto store = bench.state->store->lock();
    for (int s = 0; s < kSessions; ++s) {
      const std::string id = "s-" + std::to_string(1700000000 + s);
      Engine engine;
      engine.push_typed_text(words(kTokensPerSession, s));
      if (!store->ensure_session(id, 1700000000 + s) || !store->save_session(id, engine)) std::abort();
    }

  }
  const bool first_after_start = state.range(0) == 1;
  for (auto _ : state) {
    if (first_after_start) {
      // A store just opened has read no preview yet.
      state.PauseTiming();
      auto store = bench.state->store->lock();
      { Store closing = std::move(*store); }
      Result<Store> opened = Store::open_at((bench.dir / "q.sqlite").string());
      if (!opened) std::abort();
      *store = std::move(opened).value();
      state.ResumeTiming();
    }
    Result<std::string> listed = sessions_list(*bench.app);
    if (!listed) std::abort();
    benchmark::DoNotOptimize(listed);
  }
}
// 0: listed again, as the sessions page does on every visit; 1: the first list after start.
BENCHMARK(BM_SessionsList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

Engine long_session() {
  Engine engine;
  for (int p = 0; p < kParagraphs; ++p) {
    engine.push_typed_text(words(kWordsPerParagraph, p));
    engine.run_command("mark p" + std::to_string(p));
  }
  return engine;
}

void BM_GetDoc(benchmark::State& state) {
  BenchApp bench{long_session()};
  for (auto _ : state) {
    Result<std::string> doc = get_doc(*bench.app);
    if (!doc) std::abort();
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_GetDoc)->Unit(benchmark::kMillisecond);

void BM_GetDocAfterOneMoreWord(benchmark::State& state) {
  BenchApp bench{long_session()};
  for (auto _ : state) {
    state.PauseTiming();
    bench.state->session->lock()->push_typed_text("more");
    state.ResumeTiming();
    Result<std::string> doc = get_doc(*bench.app);
    if (!doc) std::abort();
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_GetDocAfterOneMoreWord)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
