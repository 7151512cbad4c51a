// Regions over a scripted desktop, the headless test shell as the windows, a temporary store, a
// recording insertion and a manual clock. The desktop starts with one application in front ("gedit",
// pid 42) whose empty editable field has the focus. Test code only.
#pragma once

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "app_base_testing/app_fixture.h"
#include "app_testing/recording_insertion.h"
#include "regions/regions.h"
#include "shell_testing/headless_test_shell.h"
#include "target_testing/scripted_desktop.h"

namespace quillon::test {

inline const target::ElementId kRegionField{":1.5", "/field"};
inline const std::string kRegionFieldKey = kRegionField.key();
inline const std::string kRegionWindowKey = ":1.5|/window";

struct RegionRig {
  RegionRig() {
    desk.add_app(target::TargetApp{42, "gedit", "Text Editor", "notes.txt", 7});
    desk.add_element(text_field(kRegionField, kRegionWindowKey));
    desk.focus(kRegionFieldKey);
    env.desktop = [this] { return std::make_shared<target::TargetDesktop>(desk.desktop()); };
    env.insertion = &insertion;
    env.now = [this] { return now; };
    env.log = [this](std::string_view line) {
      std::lock_guard lock(log_mutex);
      log.emplace_back(line);
    };
    env.own_id = "com.quillon.app";
    platform::WindowSpec pill;
    pill.label = "pill";
    pill.visible = false;
    EXPECT_TRUE(shell.create_window(pill).ok());
  }
  ~RegionRig() { app->join_workers(); }

  // Waits for the archive and delivery workers.
  void join() { app->join_workers(); }
  // Runs what was posted to the main thread.
  void run_main_thread() {
    (void)shell.run([] { return ok_status(); },
                    [&](platform::RunEvent event) {
                      if (event == platform::RunEvent::Ready) shell.request_exit(0);
                    });
  }

  void pin(const std::string& name) { pin_region(*app, env, name, false); }
  // Puts `text` into region `name`'s session as typed text.
  void give_text(const std::string& name, const std::string& text) {
    auto regions = base.state->regions->lock();
    for (Region& region : regions->regions)
      if (region.name == name) region.engine->push_typed_text(text);
  }
  std::optional<Region> region(const std::string& name) {
    auto regions = base.state->regions->lock();
    for (const Region& region : regions->regions)
      if (region.name == name) return Region{region.name, region.slug, region.tier, region.app, region.anchor,
                                             region.field, std::nullopt, region.last_card_hint};
    return std::nullopt;
  }
  std::optional<RegionTier> tier(const std::string& name) {
    const std::optional<Region> found = region(name);
    return found ? std::optional<RegionTier>(found->tier) : std::nullopt;
  }

  // The pill's hints and errors in order (window "pill" exists, hidden), an error as "error: {message}".
  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& sent : shell.sent_named("pill")) {
      const nlohmann::json payload = nlohmann::json::parse(sent.payload_json);
      const std::string kind = payload.at("kind");
      out.push_back((kind == "hint" ? "" : kind + ": ") + payload.at("message").get<std::string>());
    }
    return out;
  }
  std::vector<std::string> logs() {
    std::lock_guard lock(log_mutex);
    return log;
  }

  AppFixture base;
  platform::HeadlessTestShell shell;
  ScriptedDesktop desk;
  RecordingInsertion insertion;
  std::mutex log_mutex;
  std::vector<std::string> log;
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  RegionsEnvironment env;
  AppHandle app = std::make_shared<Application>(base.state, shell);
};

}  // namespace quillon::test
