// From a landed flush to the text handed to the insertion: `pill_finalize` as the ingest thread runs it
// on the FlushDone of a sent take (the teardown, the commit with its rendering for the target, the
// delivery worker's start) until the insertion receives the text, and on until the worker has written
// the take's report line. The desktop answers at once and the insertion returns at once, so the figures
// are the pill's own work. The captures archive runs beside the delivery on a worker of its own and is
// switched off here.
#include <benchmark/benchmark.h>

#include <chrono>
#include <semaphore>
#include <string>
#include <vector>

#include "pill/pill_finalize.h"
#include "pill_bench_support.h"

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;

// Notes when the text arrives and commits it at once.
class StampingInsertion final : public Insertion {
 public:
  InsertResult insert_into_target(const RenderedText& text, const StringMap&, const std::optional<FrontApp>&,
                                  const std::optional<FieldPin>&, const DeliveryToken&) override {
    handed_at = Clock::now();
    return InsertCommitted{0, text.plain.size(), InsertStrategy::Ax};
  }
  Clock::time_point handed_at;  // written by the delivery worker before the report line
};

// About forty words in two paragraphs, as a held take would leave them.
Engine dictated_take() {
  Engine engine;
  std::uint64_t at = 1000;
  for (int paragraph = 0; paragraph < 2; ++paragraph) {
    for (int word = 0; word < 20; ++word) {
      engine.push_token("word" + std::to_string(word), at, at + 300, static_cast<std::uint64_t>(paragraph + 1));
      at += 400;
    }
    at += 3000;
  }
  return engine;
}

void BM_FlushLandedToTextHanded(benchmark::State& state) {
  AppSettings settings;
  settings.insert_archive_commits = false;
  {
    bench::EditorInFront desktop;
    StampingInsertion insertion;
    std::binary_semaphore reported{0};
    PillEnvironment env = bench::quiet_pill_environment(desktop);
    env.log = [&](std::string_view line) {
      if (line.starts_with("dictation: id=")) reported.release();
    };
    env.insertion = &insertion;
    // Last, so its workers are joined before what they use goes.
    bench::BenchApp bench_app(settings);
    const Application& app = bench_app.app();

    const Engine take = dictated_take();
    std::vector<double> to_text, to_report;
    AttemptId attempt = 0;
    for (auto _ : state) {
      ++attempt;
      {
        auto pill = app.state().pill->lock();
        pill->phase = PillPhase::Hold;
        pill->attempt = attempt;
        pill->take.emplace().finish_kind = FinishKind::Commit;
        pill->take->pending_flush = attempt;
        pill->take->engine = take.clone();
        pill->take->token_watermark = 0;
        pill->take->front_app = FrontApp{"Editor", 42, "org.example.editor"};
        pill->take->field_pin = FieldPin{"field-1", "window-1"};
        pill->take->finish_requested_at = Clock::now();
      }
      const auto landed = Clock::now();
      if (!pill_finalize(app, env, FinishKind::Commit, attempt, attempt, false)) std::abort();
      reported.acquire();
      const auto done = Clock::now();
      state.SetIterationTime(std::chrono::duration<double>(insertion.handed_at - landed).count());
      to_text.push_back(std::chrono::duration<double, std::micro>(insertion.handed_at - landed).count());
      to_report.push_back(std::chrono::duration<double, std::micro>(done - landed).count());
      app.state().pill->lock()->phase = PillPhase::Idle;
    }
    if (!to_text.empty()) {
      const auto [text_median, text_p99] = bench::median_and_p99(to_text);
      const auto [report_median, report_p99] = bench::median_and_p99(to_report);
      state.counters["median_us"] = text_median;
      state.counters["p99_us"] = text_p99;
      state.counters["report_median_us"] = report_median;
      state.counters["report_p99_us"] = report_p99;
    }
  }
}
BENCHMARK(BM_FlushLandedToTextHanded)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
