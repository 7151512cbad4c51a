// The latency a user feels after a hold take: from the XTest key-up to the target app reporting the
// text (both on the monotonic clock), minus the take's final decode (`final_decode_ms` of its
// "dictation: id=" line), which depends on the speech engine, not on the program. One take per
// repetition; the report gives the median and the 95th percentile, and the report line's
// release_to_visible_ms and insert_ms as counters. Run it inside the end-to-end harness:
//   tests/e2e/harness.sh build/bin/quillon_dictation_latency_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "e2e/e2e_support.h"

namespace quillon::e2e {
namespace {

struct Rig {
  std::unique_ptr<Program> program;
  std::unique_ptr<Keys> keys;
  std::unique_ptr<TargetApp> target;
  std::string error;
};

Rig& rig() {
  static Rig rig = [] {
    Rig made;
    auto fail = [&](const std::string& text) {
      made.error = text;
      return std::move(made);
    };
    auto program = Program::start();
    if (!program) return fail(program.error());
    made.program = std::move(program).value();
    if (Status ready = made.program->await_ready(); !ready) return fail(ready.error());
    auto keys = Keys::open();
    if (!keys) return fail(keys.error());
    made.keys = std::move(keys).value();
    auto target = TargetApp::start();
    if (!target) return fail(target.error());
    made.target = std::move(target).value();
    if (Status focused = made.target->focus("text"); !focused) return fail(focused.error());
    return made;
  }();
  return rig;
}

double field(const std::string& line, const char* name) {
  const std::optional<std::string> value = report_field(line, name);
  return value ? std::stod(*value) : -1;
}

void BM_HoldTakeReleaseToText(benchmark::State& state) {
  Rig& r = rig();
  if (!r.error.empty()) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  for (auto _ : state) {
    const std::size_t from = r.program->log_size();
    const std::size_t noted = r.target->changes_seen();
    auto fail = [&](const std::string& text) { state.SkipWithError(text.c_str()); };
    if (Status down = r.keys->down("alt+shift+space"); !down) return fail(down.error());
    if (auto summoned = r.program->await_log_line("pill_summoned", from); !summoned) return fail(summoned.error());
    if (Status spoke = Mic::speak("long", 1000); !spoke) return fail(spoke.error());
    if (Status heard = r.program->await_heard(from); !heard) return fail(heard.error());
    auto released = r.keys->up("alt+shift+space");
    if (!released) return fail(released.error());
    auto landed = r.target->await_change(
        "text", [](const std::string& text) { return !text.empty(); }, std::chrono::seconds(20), noted);
    if (!landed) return fail(landed.error());
    auto line = r.program->await_log_line("dictation: id=", from);
    if (!line) return fail(line.error());
    const double final_decode_ms = field(*line, "final_decode_ms");
    const double seconds = (static_cast<double>(landed->at_us - *released) / 1000.0 - final_decode_ms) / 1000.0;
    state.SetIterationTime(std::max(seconds, 0.0));
    state.counters["release_to_visible_ms"] = field(*line, "release_to_visible_ms");
    state.counters["insert_ms"] = field(*line, "insert_ms");
    state.counters["final_decode_ms"] = final_decode_ms;
    // Each take lands in an empty field.
    (void)r.target->process().command("set text \"\"");
  }
}

double percentile_95(const std::vector<double>& values) {
  std::vector<double> sorted = values;
  std::sort(sorted.begin(), sorted.end());
  const std::size_t rank = (sorted.size() * 95 + 99) / 100;
  return sorted.empty() ? 0 : sorted[std::min(sorted.size(), std::max<std::size_t>(rank, 1)) - 1];
}

BENCHMARK(BM_HoldTakeReleaseToText)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(20)
    ->ComputeStatistics("p95", percentile_95)
    ->ReportAggregatesOnly(true);

}  // namespace
}  // namespace quillon::e2e

BENCHMARK_MAIN();
