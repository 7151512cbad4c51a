// From a landed flush to the text handed to the insertion: `pill_finalize` as the ingest thread runs it
// on the FlushDone of a sent take (the teardown, the commit with its rendering for the target, the
// delivery worker's start) until the insertion receives the text, and on until the worker has written
// the take's report line. The desktop answers at once and the insertion returns at once, so the figures
// are the pill's own work. The captures archive runs beside the delivery on a worker of its own and is
// switched off here.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <semaphore>
#include <string>
#include <vector>

#include "docards/docard_operations.h"
#include "pill/pill_finalize.h"
#include "shell/window_events.h"
#include "storage/store.h"
#include "target_apps/lens.h"
#include "target_apps/region_operations.h"
#include "target_apps/rendering.h"

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;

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

std::pair<double, double> median_and_p99(std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  return {micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]};
}

void BM_FlushLandedToTextHanded(benchmark::State& state) {
  std::string pattern = (std::filesystem::temp_directory_path() / "quillon-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  const std::filesystem::path dir = pattern;
  {
    Result<Store> store = Store::open_at((dir / "q.sqlite").string());
    if (!store) std::abort();
    AppSettings settings;
    settings.insert_archive_commits = false;
    auto app_state = std::make_shared<AppState>(Engine(), "s-1", std::move(store).value(), settings);
    app_state->hydration_decided.store(true);
    NoWindows windows;
    Application app(app_state, windows);

    NoDesktop desktop;
    StampingInsertion insertion;
    std::binary_semaphore reported{0};
    PillEnvironment env;
    env.now = [] { return Clock::now(); };
    env.sleep = wait_unless_stopped;
    env.log = [&](std::string_view line) {
      if (line.starts_with("dictation: id=")) reported.release();
    };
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
    env.lens = &lens_operations();
    env.regions = &region_operations();
    env.docards = &docard_operations();
    env.insertion = &insertion;
    env.rendering = &rendering();

    const Engine take = dictated_take();
    std::vector<double> to_text, to_report;
    AttemptId attempt = 0;
    for (auto _ : state) {
      ++attempt;
      {
        auto pill = app.state().pill->lock();
        pill->phase = PillPhase::Hold;
        pill->attempt = attempt;
        pill->finish_kind = FinishKind::Commit;
        pill->pending_flush = attempt;
        pill->engine = take.clone();
        pill->token_watermark = 0;
        pill->front_app = FrontApp{"Editor", 42, "org.example.editor"};
        pill->field_pin = FieldPin{"field-1", "window-1"};
        pill->finish_requested_at = Clock::now();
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
      const auto [text_median, text_p99] = median_and_p99(to_text);
      const auto [report_median, report_p99] = median_and_p99(to_report);
      state.counters["median_us"] = text_median;
      state.counters["p99_us"] = text_p99;
      state.counters["report_median_us"] = report_median;
      state.counters["report_p99_us"] = report_p99;
    }
    app.join_workers();
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_FlushLandedToTextHanded)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(1000);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
