// The fold over a long session: 20,000 spoken tokens and 2,000 events (markers, replacements, breaks,
// undo), and one of 100,000 tokens and 10,000 events. Measures a fold from scratch, Engine::folded()
// on an unchanged engine (the cache hit, which still hashes the log), the refold after one more token
// (the cached document extended) and after an undo (from the newest usable checkpoint). Also the
// ingestion of one spoken batch with a command into sessions of 1,000 to 100,000 tokens, and the
// command alone ("quill bold" over the last sentence) at 10,000 and 100,000 tokens.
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

Engine make_session(int token_count = kTokens, int event_count = kEvents) {
  Engine engine;
  std::mt19937 rng(42);
  auto pick = [&](int n) { return static_cast<std::uint64_t>(rng() % static_cast<unsigned>(n)); };
  const int tokens_per_event = token_count / event_count;
  std::vector<std::uint64_t> ops;
  while (static_cast<int>(engine.events.size()) < event_count) {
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

// The argument is the token count; the session holds one event per ten tokens.
void BM_FoldFromScratch(benchmark::State& state) {
  const auto tokens = static_cast<int>(state.range(0));
  const Engine engine = make_session(tokens, tokens / 10);
  for (auto _ : state) {
    DocView doc = fold_session(engine.tokens, engine.events, engine.pause_rules.paragraph_gap_ms);
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_FoldFromScratch)->Arg(kTokens)->Arg(100000)->Unit(benchmark::kMillisecond);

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

// Undo and redo of one op in turn: each drops the checkpoints from the op on, so the refold replays
// the log from an older checkpoint.
void BM_RefoldAfterUndo(benchmark::State& state) {
  Engine engine = make_session();
  engine.folded();
  std::uint64_t target = 0;
  for (const Event& event : engine.events) {
    if (event.kind == EventKind::Op && event.seq + 200 < engine.events.size()) target = event.seq;
  }
  bool undo = true;
  for (auto _ : state) {
    if (undo) {
      engine.append_event(EventKind::Undo, EventPayload{EventPayload::Undo{{target}}}, std::nullopt, EventStatus::Applied);
    } else {
      engine.append_event(EventKind::Redo, EventPayload{EventPayload::Redo{{target}}}, std::nullopt, EventStatus::Applied);
    }
    undo = !undo;
    benchmark::DoNotOptimize(engine.folded());
  }
}
BENCHMARK(BM_RefoldAfterUndo)->Unit(benchmark::kMillisecond);

// One batch of five spoken words, two of them a command ("quill bold"), into a session of the given
// number of dictated tokens. The session grows by three words a batch; it is rebuilt every 200 batches
// so that its size stays near the nominal one.
Engine dictated_session(std::size_t size) {
  Engine engine;
  for (std::size_t i = 0; i < size; ++i) {
    // Sentences of about ten words.
    std::string word = "word" + std::to_string(i % 500);
    if (i % 10 == 9) word += '.';
    engine.push_token(std::move(word), engine.clock_ms + 120, engine.clock_ms + 420, engine.utterance_counter + i / 10);
    engine.clock_ms += 420;
  }
  engine.utterance_counter += size / 10 + 1;
  engine.folded();
  return engine;
}

void BM_IngestBatch(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  auto make = [&] { return dictated_session(size); };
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
BENCHMARK(BM_IngestBatch)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// The command alone: "quill bold" spoken after a sentence, into a session of the given number of
// dictated tokens. The sentence is dictated, and the document folded, outside the timing.
void BM_CommandBold(benchmark::State& state) {
  const auto size = static_cast<std::size_t>(state.range(0));
  Engine engine = dictated_session(size);
  const std::vector<ParseWord> sentence = {{"Another", 900}, {"short", 120}, {"sentence.", 120}};
  const std::vector<ParseWord> command = {{"quill", 400}, {"bold", 120}};
  int batches = 0;
  for (auto _ : state) {
    state.PauseTiming();
    if (++batches % 200 == 0) engine = dictated_session(size);
    benchmark::DoNotOptimize(engine.ingest_words(sentence));
    benchmark::DoNotOptimize(engine.folded());
    state.ResumeTiming();
    benchmark::DoNotOptimize(engine.ingest_words(command));
  }
}
BENCHMARK(BM_CommandBold)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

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
