// From a press on the hotkey channel to `pill_summon` returning on the dispatcher thread: the path
// that must stay within a few milliseconds of the key event. The desktop and listening answer at
// once, so the figure is the pill's own work: the checks, the take's engine built from the settings,
// the store's globals and templates, and the two threads it starts.
//
// With a display (xvfb-run): from the summon to the panel shown on the GTK shell, the interval of the
// "trace: summon dispatched→shown" line, once with the field read answering at once and once with a
// read that never answers (the paint thread waits out its 40 ms and places the panel in the corner).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "hotkeys/hotkey_dispatcher.h"
#include "app_testing/quiet_dispatch_services.h"
#include "pill/pill_panel_release.h"
#include "pill/pill_summon.h"
#include "pill_bench_support.h"
#include "shell/shell.h"
#include "program/setup.h"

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
  const HotkeyDispatchServices services = quiet_dispatch_services(pill, docard_operations(), mic);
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
    pill_state->take->engine.reset();
  }
  if (!micros.empty()) {
    const auto [median, p99] = bench::median_and_p99(micros);
    state.counters["median_us"] = median;
    state.counters["p99_us"] = p99;
  }
}
BENCHMARK(BM_PressToSummonReturned)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

// The field read of an editor whose caret is mid-screen; or of one that never answers (the reply
// channels are kept open until the bench ends).
class CaretLens final : public LensOperations {
 public:
  explicit CaretLens(bool answers) : answers_(answers) {}
  void read_at_summon(const SummonReadRequest&, SummonReadSender reply) override {
    if (!answers_) {
      std::lock_guard lock(mutex_);
      hanging_.push_back(std::move(reply));
      return;
    }
    SummonRead read;
    read.caret = CaretRect{400, 300, 2, 18};
    (void)reply.send(std::move(read));
  }
  void capture_selection(const Application&) override {}
  std::string restore_original_words(const LensRead&, const std::vector<std::string>&) override { return {}; }
  void lens_write(const Application&, LensWriteJob) override {}
  void let_go() {
    std::lock_guard lock(mutex_);
    hanging_.clear();
  }

 private:
  bool answers_;
  std::mutex mutex_;
  std::vector<SummonReadSender> hanging_;
};

// When the paint thread's trace line and the main thread's show were logged.
class PanelMarks {
 public:
  void note(std::string_view line) {
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lock(mutex_);
    if (line.starts_with("trace: summon dispatched")) traced_ = now;
    if (line.starts_with("pill panel shown")) shown_ = now;
    changed_.notify_all();
  }
  void reset() {
    std::lock_guard lock(mutex_);
    traced_.reset();
    shown_.reset();
  }
  // Both marks, once there; none after 5 s.
  std::optional<std::pair<std::chrono::steady_clock::time_point, std::chrono::steady_clock::time_point>> await() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return traced_ && shown_; })) return std::nullopt;
    return std::pair{*traced_, *shown_};
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<std::chrono::steady_clock::time_point> traced_, shown_;
};

void summon_to_panel_shown(benchmark::State& state, bool read_answers) {
  ::setenv("QUILLON_TRACE", "1", 1);
  std::unique_ptr<platform::Shell> shell = platform::make_desktop_shell();
  if (shell == nullptr) {
    state.SkipWithError("needs an X display (xvfb-run)");
    for (auto _ : state) {
    }
    return;
  }
  bench::EditorInFront desktop;
  CaretLens lens(read_answers);
  PanelMarks marks;
  PillEnvironment env = bench::quiet_pill_environment(desktop);
  env.lens = &lens;
  env.log = [&marks](std::string_view line) { marks.note(line); };
  bench::BenchApp bench_app(shell.get());
  const Application& app = bench_app.app();

  std::vector<double> trace_micros, shown_micros;
  std::thread driver;
  const platform::Shell::RunResult result = shell->run(
      [&]() -> Status {
        QUILLON_TRY(shell->create_window(pill_window_spec()));
        (void)shell->make_floating_panel("pill");
        return ok_status();
      },
      [&](platform::RunEvent event) {
        if (event != platform::RunEvent::Ready) return;
        driver = std::thread([&] {
          std::uint64_t press = 0;
          for (auto _ : state) {
            marks.reset();
            const auto started = std::chrono::steady_clock::now();
            pill_summon(app, env, ++press, PressSource::Tap);
            const auto done = marks.await();
            if (!done) {
              state.SkipWithError("the panel was not shown");
              break;
            }
            const auto [traced, shown] = *done;
            state.SetIterationTime(std::chrono::duration<double>(traced - started).count());
            trace_micros.push_back(std::chrono::duration<double, std::micro>(traced - started).count());
            shown_micros.push_back(std::chrono::duration<double, std::micro>(shown - started).count());
            // The take ends at once and its panel closes: the next press finds the pill idle.
            pill_hide_panel(app);
            auto pill_state = app.state().pill->lock();
            pill_state->phase = PillPhase::Idle;
            pill_state->take->engine.reset();
          }
          shell->request_exit(0);
        });
      });
  if (driver.joinable()) driver.join();
  lens.let_go();
  app.join_workers();
  if (!result.setup_status.ok()) state.SkipWithError(result.setup_status.error().c_str());
  if (!trace_micros.empty()) {
    const auto [trace_median, trace_p99] = bench::median_and_p99(trace_micros);
    const auto [shown_median, shown_p99] = bench::median_and_p99(shown_micros);
    state.counters["trace_median_us"] = trace_median;
    state.counters["trace_p99_us"] = trace_p99;
    state.counters["shown_median_us"] = shown_median;
    state.counters["shown_p99_us"] = shown_p99;
  }
}

void BM_SummonToPanelShownReadInTime(benchmark::State& state) { summon_to_panel_shown(state, true); }
void BM_SummonToPanelShownReadNever(benchmark::State& state) { summon_to_panel_shown(state, false); }
BENCHMARK(BM_SummonToPanelShownReadInTime)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_SummonToPanelShownReadNever)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(50);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
