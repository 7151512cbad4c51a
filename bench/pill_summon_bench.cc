// From a press on the hotkey channel to `pill_summon` returning on the dispatcher thread: the path
// that must stay within a few milliseconds of the key event. The desktop and listening answer at
// once, so the figure is the pill's own work: the checks, the take's engine built from the settings,
// the store's globals and templates, and the two threads it starts.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "hotkeys/hotkey_dispatcher.h"
#include "pill/pill_summon.h"
#include "shell/window_events.h"
#include "storage/store.h"
#include "target_apps/lens.h"

namespace quillon {
namespace {

class NoWindows final : public platform::WindowEvents {
 public:
  Status emit_to(std::string_view, std::string_view, std::string_view) override { return ok_status(); }
  Status emit_all(std::string_view, std::string_view) override { return ok_status(); }
};

class NoDesktop final : public TargetApps {
 public:
  std::optional<FrontApp> front_app() override { return FrontApp{"Editor", 42, "org.example.editor"}; }
  FieldRead read_field_pin(bool, bool) override { return {}; }
  FieldCheck check_field_pin(const FieldPin&) override { return FieldCheck::Match; }
  std::string own_bundle_id() override { return "com.quillon.app"; }
};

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
  std::string pattern = (std::filesystem::temp_directory_path() / "quillon-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  const std::filesystem::path dir = pattern;
  {
    Result<Store> store = Store::open_at((dir / "q.sqlite").string());
    if (!store) std::abort();
    auto app_state = std::make_shared<AppState>(Engine(), "s-1", std::move(store).value(), AppSettings());
    NoWindows windows;
    Application app(app_state, windows);

    NoDesktop desktop;
    ImmediateLens lens;
    PillEnvironment env;
    env.now = [] { return std::chrono::steady_clock::now(); };
    env.sleep = wait_unless_stopped;
    env.log = [](std::string_view) {};
    env.start_listening = [](const Application&, bool) { return ok_status(); };
    env.stop_listening = [](const Application&) {};
    env.start_or_stop_listening = [](const Application&) -> Result<bool> { return false; };
    env.update_tray_listening = [](const Application&, bool) {};
    env.mark_press = [](std::uint64_t) {};
    env.clear_press = [](std::uint64_t) {};
    env.send_hotkey = [](HotkeyCommand) { return true; };
    env.engine_label = [](const Application&) { return std::string("parakeet"); };
    env.cloud_fallback_count = [] { return std::uint32_t{0}; };
    env.last_press_ms = [] { return std::uint64_t{1}; };
    env.targets = &desktop;
    env.lens = &lens;
    env.regions = &region_operations();
    env.docards = &docard_operations();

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
    std::sort(micros.begin(), micros.end());
    if (!micros.empty()) {
      state.counters["median_us"] = micros[micros.size() / 2];
      state.counters["p99_us"] = micros[std::min(micros.size() - 1, micros.size() * 99 / 100)];
    }
    app.join_workers();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_PressToSummonReturned)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
