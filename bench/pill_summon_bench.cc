// From a press on the hotkey channel to `pill_summon` returning on the dispatcher thread: the path
// that must stay within a few milliseconds of the key event. The desktop and listening answer at
// once, so the figure is the pill's own work: the checks, the take's engine built from the settings,
// the store's globals and templates, and the two threads it starts.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "hotkeys/hotkey_dispatcher.h"
#include "pill/pill_summon.h"
#include "pill_bench_support.h"

namespace quillon {
namespace {

class ImmediateLens final : public LensOperations {
 public:
  void read_at_summon(const SummonReadRequest&, SummonReadSender reply) override { (void)reply.send(SummonRead{}); }
  void capture_selection(const Application&) override {}
  std::string restore_original_words(const LensRead&, const std::vector<std::string>&) override { return {}; }
  void lens_write(const Application&, LensWriteJob) override {}
};


// Summons with the bench's environment.
class BenchPill final : public PillController {
 public:
  explicit BenchPill(const PillEnvironment& env) : env_(env) {}
  void summon(const Application& app, std::uint64_t press_id, PressSource source) override {
    pill_summon(app, env_, press_id, source);
  }
  void release(const Application&, std::uint64_t) override {}
  void teardown_done(const Application&) override {}
  void hands_free_toggle(const Application&, std::uint64_t) override {}
  void finish_request(const Application&, FinishKind) override {}

 private:
  const PillEnvironment& env_;
};

void BM_PressToSummonReturned(benchmark::State& state) {
  bench::EditorInFront desktop;
  ImmediateLens lens;
  PillEnvironment env = bench::quiet_pill_environment(desktop);
  env.lens = &lens;
  BenchPill pill(env);
  RecordingMicAccess mic;
  HotkeyDispatchServices services;
  services.pill = &pill;
  services.docards = &docard_operations();
  services.mic = &mic;
  services.prewarm_capture = [] {};
  services.mark_press = [](std::uint64_t) {};
  services.keep_backend_warm = [] {};
  services.toggle_listening = []() -> Result<bool> { return false; };
  services.show_main_window = [] {};
  services.copy_formed = [] {};
  services.send_to_previous_app = [] {};
  // Last, so its workers are joined before what they use goes.
  bench::BenchApp bench_app;
  const Application& app = bench_app.app();

  std::vector<double> micros;
  std::uint64_t press = 0;
  for (auto _ : state) {
    const HotkeyCommand command{HotkeyCode::Press, PressSource::Shortcut, ++press};
    const auto started = std::chrono::steady_clock::now();
    dispatch_hotkey_command(app, command, services);
    const auto elapsed = std::chrono::steady_clock::now() - started;
    state.SetIterationTime(std::chrono::duration<double>(elapsed).count());
    micros.push_back(std::chrono::duration<double, std::micro>(elapsed).count());
    // The take ends at once: the next press finds the pill idle.
    auto pill_state = app.state().pill->lock();
    pill_state->phase = PillPhase::Idle;
    pill_state->engine.reset();
  }
  if (!micros.empty()) {
    const auto [median, p99] = bench::median_and_p99(micros);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
  }
}
BENCHMARK(BM_PressToSummonReturned)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
