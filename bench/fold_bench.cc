// The fold over a long session: 20,000 spoken tokens and 2,000 events (markers, replacements, breaks,
// undo). Measures a fold from scratch, Engine::folded() on an unchanged engine (the cache hit, which
// still hashes the log), and the refold after one more token (from the newest checkpoint). Also the
// ingestion of one spoken batch with a command into sessions of 1,000 and 10,000 tokens.
#include <benchmark/benchmark.h>

#include <random>
#include <string_view>

#include "engine/engine.h"
#include "fold/fold.h"
#include "memory/heap_tuning.h"

namespace quillon {
namespace {

constexpr int kTokens = 20000;
constexpr int kEvents = 2000;

Engine make_session() {
  Engine engine;
  std::mt19937 rng(42);
  auto pick = [&](int n) { return static_cast<std::uint64_t>(rng() % static_cast<unsigned>(n)); };
  const int tokens_per_event = kTokens / kEvents;
  std::vector<std::uint64_t> ops;
  while (static_cast<int>(engine.events.size()) < kEvents) {
    for (int i = 0; i < tokens_per_event; ++i) {
      // Utterances of about ten words; some pauses long enough for an automatic paragraph.
      if (engine.tokens.size() % 10 == 0) {
        engine.utterance_counter += 1;
        engine.clock_ms += pick(4) == 0 ? 2500 : 800;
      } else {
        engine.clock_ms += 120;
      }
      engine.push_token("word" + std::to_string(pick(500)), engine.clock_ms, engine.clock_ms + 300,
                        engine.utterance_counter);
      engine.clock_ms += 300;
    }
    const std::uint64_t n = engine.tokens.size();
    const std::uint64_t at = n - 1 - pick(std::min<std::uint64_t>(n, 40));
    OpPayload op;
    op.function = "bench";
    op.tier = 1;
    switch (pick(5)) {
      case 0:
        engine.append_event(EventKind::Marker, EventPayload{EventPayload::Marker{"m" + std::to_string(pick(20)), at}},
                            std::nullopt, EventStatus::Applied);
        continue;
      case 1: op.result_patch = {PatchAction{PatchAction::Replace{at, "replaced"}}}; break;
      case 2: op.result_patch = {PatchAction{PatchAction::ReplaceSpan{at, at + 2, "span text"}}}; break;
      case 3: op.result_patch = {PatchAction{PatchAction::InsertBreak{BreakKind::Para, at}}}; break;
      default:
        if (!ops.empty()) {
          engine.append_event(EventKind::Undo, EventPayload{EventPayload::Undo{{ops[pick(static_cast<int>(ops.size()))]}}},
                              std::nullopt, EventStatus::Applied);
          continue;
        }
        op.result_patch = {PatchAction{PatchAction::Hide{at}}};
    }
    ops.push_back(engine.append_event(EventKind::Op, EventPayload{std::move(op)}, std::nullopt, EventStatus::Applied));
  }
  return engine;
}

void BM_FoldFromScratch(benchmark::State& state) {
  const Engine engine = make_session();
  for (auto _ : state) {
    DocView doc = fold_session(engine.tokens, engine.events, engine.pause_rules.paragraph_gap_ms);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_FoldFromScratch)->Unit(benchmark::kMillisecond);

void BM_FoldedUnchanged(benchmark::State& state) {
  const Engine engine = make_session();
  engine.folded();
  for (auto _ : state) benchmark::DoNotOptimize(engine.folded());
}
BENCHMARK(BM_FoldedUnchanged)->Unit(benchmark::kMicrosecond);

void BM_RefoldAfterOneToken(benchmark::State& state) {
  Engine engine = make_session();
  engine.folded();
  for (auto _ : state) {
    engine.clock_ms += 120;
    engine.push_token("more", engine.clock_ms, engine.clock_ms + 300, engine.utterance_counter);
    engine.clock_ms += 300;
    benchmark::DoNotOptimize(engine.folded());
  }
}
BENCHMARK(BM_RefoldAfterOneToken)->Unit(benchmark::kMillisecond);

// One batch of five spoken words, two of them a command ("quill bold"), into a session of the given
// number of dictated tokens. The session grows by three words a batch; it is rebuilt every 200 batches
// so that its size stays near the nominal one.
void BM_IngestBatch(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  auto make = [&] {
    Engine engine;
    for (std::size_t i = 0; i < size; ++i) {
      engine.push_token("word" + std::to_string(i % 500), engine.clock_ms + 120, engine.clock_ms + 420,
                        engine.utterance_counter + i / 10);
      engine.clock_ms += 420;
    }
    engine.utterance_counter += size / 10 + 1;
    engine.folded();
    return engine;
  };
  Engine engine = make();
  const std::vector<ParseWord> batch = {
      {"Another", 900}, {"short", 120}, {"sentence.", 120}, {"quill", 400}, {"bold", 120}};
  int batches = 0;
  for (auto _ : state) {
    if (++batches % 200 == 0) {
      state.PauseTiming();
      engine = make();
      state.ResumeTiming();
    }
    benchmark::DoNotOptimize(engine.ingest_words(batch));
  }
}
BENCHMARK(BM_IngestBatch)->Arg(1000)->Arg(10000)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace quillon

// The program runs with the heap setting every Quillon executable makes at start-up; run with
// --default-heap to see the fold under the C library's defaults.
int main(int argc, char** argv) {
  bool default_heap = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--default-heap") {
      default_heap = true;
      for (int j = i; j + 1 < argc; ++j) argv[j] = argv[j + 1];
      --argc;
      break;
    }
  }
  if (!default_heap) quillon::platform::keep_freed_memory_for_reuse();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
