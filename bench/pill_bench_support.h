// What the pill benchmarks share: an application over a store in a temporary folder with windows that
// take every event and show nothing, a desktop with one editor in front, and the program's pill
// environment with listening, capture and the hotkey channel answering at once, so the figures are the
// pill's own work.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/application.h"
#include "pill/pill_environment.h"
#include "shell/window_events.h"
#include "store/store.h"

namespace quillon::bench {

class NoWindows final : public platform::WindowEvents {
 public:
  Status emit_to(std::string_view, std::string_view, std::string_view) override { return ok_status(); }
  Status emit_all(std::string_view, std::string_view) override { return ok_status(); }
};

class EditorInFront final : public TargetApps {
 public:
  std::optional<FrontApp> front_app() override { return FrontApp{"Editor", 42, "org.example.editor"}; }
  FieldRead read_field_pin(bool, bool) override { return {}; }
  FieldCheck check_field_pin(const FieldPin&) override { return FieldCheck::Match; }
  std::string own_bundle_id() override { return "com.quillon.app"; }
};

// An application over a fresh store; the folder goes when the bench ends.
class BenchApp {
 public:
  explicit BenchApp(AppSettings settings = AppSettings()) : BenchApp(nullptr, std::move(settings)) {}
  // Over the given windows (a desktop shell, say) in place of windows that show nothing.
  explicit BenchApp(platform::WindowEvents* windows, AppSettings settings = AppSettings()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillon-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir_ = pattern;
    Result<Store> store = Store::open_at((dir_ / "q.sqlite").string());
    if (!store) std::abort();
    state_ = std::make_shared<AppState>(Engine(), "s-1", std::move(store).value(), std::move(settings));
    state_->hydration_decided.store(true);
    app_ = std::make_unique<Application>(state_, windows != nullptr ? *windows : windows_);
  }
  ~BenchApp() {
    app_->join_workers();
    app_.reset();
    state_.reset();
    std::filesystem::remove_all(dir_);
  }
  const Application& app() const { return *app_; }

 private:
  std::filesystem::path dir_;
  NoWindows windows_;
  std::shared_ptr<AppState> state_;
  std::unique_ptr<Application> app_;
};

// The program's environment (its lens, regions, do cards, insertion, rendering) with `desktop` in front,
// no log, and listening, capture marks and hotkey posts that answer at once. The commit runs in this
// environment.
inline PillEnvironment quiet_pill_environment(TargetApps& desktop) {
  PillEnvironment env = program_pill_environment();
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
  env.commit = nullptr;
  env.targets = &desktop;
  return env;
}

// The median and the 99th percentile of `micros` (sorted in place).
inline std::pair<double, double> median_and_p99(std::vector<double>& micros) {
  std::sort(micros.begin(), micros.end());
  return {micros[micros.size() / 2], micros[std::min(micros.size() - 1, micros.size() * 99 / 100)]};
}

}  // namespace quillon::bench
