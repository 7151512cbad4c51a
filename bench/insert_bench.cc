// Insertion speed: characters per second typed by the Keys strategy and the latency of a paste, on
// the scripted desktop (the logic's own cost) and, when a display is reachable, typed through XTEST
// for real (chunks of 20 UTF-16 units with their 2 ms pauses, so the ceiling is about 10 000 chars/s).
//
//   xvfb-run -a build/bin/quillon_insert_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "insert/desktop_insertion.h"
#include "target/x11/xtest_keys.h"
#include "target_testing/scripted_desktop.h"

namespace quillon {
namespace {

struct DoubleDesktop {
  DoubleDesktop() {
    desk.add_app(target::TargetApp{100, "Gedit", "Text Editor", "notes", 1});
    desk.add_element(test::text_field(target::ElementId{"bench", "/field"}, std::string("bench|/frame")));
    desk.focus("bench|/field");
  }
  test::ScriptedDesktop desk;
  AxWriteMemo memo;
  PasteboardRestorer restorer{desk, [] { return std::chrono::steady_clock::now(); },
                              [](std::stop_token stop, std::chrono::milliseconds) {
                                return wait_unless_stopped(stop, std::chrono::hours(1));
                              },
                              [](std::string_view) {}};
  DesktopInsertion insertion{desk.desktop(), restorer, memo, [] { return std::chrono::steady_clock::now(); },
                             [](std::string_view) {}};
  const FrontApp app{"Text Editor", 100, "Gedit"};
  const FieldPin pin{"bench|/field", std::string("bench|/frame")};
};

void insert_on_double(benchmark::State& state, const char* strategy) {
  DoubleDesktop rig;
  const RenderedText text{std::string(static_cast<std::size_t>(state.range(0)), 'a'), std::nullopt, std::nullopt};
  const StringMap overrides = {{"Gedit", strategy}};
  for (auto _ : state) {
    const InsertResult result = rig.insertion.insert_into_target(text, overrides, rig.app, rig.pin, nullptr);
    if (!std::holds_alternative<InsertCommitted>(result)) state.SkipWithError("insertion failed");
    rig.desk.edit_element("bench|/field", [](test::ScriptedElement& e) {
      e.text.clear();
      e.selection = target::TextRange{};
    });
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

void BM_KeysOnDouble(benchmark::State& state) { insert_on_double(state, "keys"); }
BENCHMARK(BM_KeysOnDouble)->Arg(20)->Arg(200)->Arg(2000);

// From the start of the paste strategy to the key post: snapshot, clipboard write, checks, combo.
void BM_PasteOnDouble(benchmark::State& state) { insert_on_double(state, "paste"); }
BENCHMARK(BM_PasteOnDouble)->Arg(200)->Unit(benchmark::kMicrosecond);

// Real typing through XTEST into whatever has the focus on $DISPLAY (under Xvfb: nothing).
void BM_KeysThroughXTest(benchmark::State& state) {
  static const auto keys = [] { return target::XTestKeys::open(); }();
  if (std::getenv("DISPLAY") == nullptr || !keys) {
    state.SkipWithError("no X display with XTEST");
    return;
  }
  const std::string text(static_cast<std::size_t>(state.range(0)), 'a');
  for (auto _ : state) {
    if (const Status typed = (*keys)->type_text(text); !typed) state.SkipWithError(typed.error().c_str());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_KeysThroughXTest)->Arg(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
