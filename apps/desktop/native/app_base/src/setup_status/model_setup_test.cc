/*
 * Feeds scripted progress steps through both callbacks and compares the emitted window events with
 * the expected JSON payloads. A table holds the cases, and one loop plays each of them with a
 * fresh context and a hand-set clock, so the 150 ms spacing is tested without waiting. After each
 * case the stored status must equal the last event sent.
 */
#include "setup_status/model_setup.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app_base_testing/app_fixture.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;

// Times are offsets from the start of the case, not from the previous step, and may be negative to
// turn the clock back.
struct Step {
  int at_ms;  // from the moment the context was made
  ModelProgress progress;
};

// `shown` must hold at least one payload, because the final check reads its last element.
struct Case {
  const char* name;
  bool preview;
  std::vector<Step> steps;
  std::vector<std::string> shown;  // the payloads of the "model_setup" events, in order
};

ModelDownloadStep download(std::uint64_t done, std::uint64_t total) { return {"ggml-base.en.bin", done, total}; }

TEST(ModelSetupStatus, ProgressStepsBecomeStatusEventsToTheMainWindow) {
  // Sizes are chosen to show rounding down: 5,767,168 of 11,534,336 bytes is 5.5 MiB, shown as 50
  // percent and 5 MB, while 12,582,911 bytes is one short of 12 MiB and shows 11 MB.
  const std::vector<Case> cases = {
      {"dictation: the first step is shown, one 100 ms later is not, one 150 ms after the last shown is",
       false,
       {{0, download(1'048'576, 4'194'304)}, {100, download(2'097'152, 4'194'304)}, {150, download(3'145'728, 4'194'304)}},
       {R"({"phase":"download","tier":"dictation","pct":25,"detail":"ggml-base.en.bin — 1 MB"})",
        R"({"phase":"download","tier":"dictation","pct":75,"detail":"ggml-base.en.bin — 3 MB"})"}},
      {"dictation: stage steps are never held back", false,
       {{0, download(0, 10)}, {10, ModelStageStep{"ggml-base.en.bin"}}, {20, ModelStageStep{"ggml-base.en.bin"}}},
       {R"({"phase":"download","tier":"dictation","pct":0,"detail":"ggml-base.en.bin — 0 MB"})",
        R"({"phase":"stage","tier":"dictation","pct":-1,"detail":""})",
        R"({"phase":"stage","tier":"dictation","pct":-1,"detail":""})"}},
      {"dictation: a clock that reads earlier than the last report shows nothing", false,
       {{0, download(0, 0)}, {-1000, download(1, 0)}},
       {R"({"phase":"download","tier":"dictation","pct":-1,"detail":"ggml-base.en.bin — 0 MB"})"}},
      {"half of 11 MiB and an unknown size", false,
       {{0, download(5'767'168, 11'534'336)}, {200, download(12'582'911, 0)}},
       {R"({"phase":"download","tier":"dictation","pct":50,"detail":"ggml-base.en.bin — 5 MB"})",
        R"({"phase":"download","tier":"dictation","pct":-1,"detail":"ggml-base.en.bin — 11 MB"})"}},
      {"preview: stage steps and the first 150 ms are not shown", true,
       {{0, ModelStageStep{"ggml-base.en.bin"}}, {149, download(1, 2)}, {150, download(1, 2)},
        {200, ModelStageStep{"ggml-base.en.bin"}}},
       {R"({"phase":"download","tier":"preview","pct":50,"detail":"ggml-base.en.bin — 0 MB"})"}},
  };

  // All cases share one application, so the stored status carries over from case to case; only the
  // recorded events are cleared.
  test::AppFixture fixture;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fixture.windows.clear();
    const auto start = std::chrono::steady_clock::now();
    auto now = start;
    // The clock captures `now` by reference, so assigning `now` in the loop below moves the time
    // the context reads. It has to be made before the context, whose factory already calls it
    // once.
    const SteadyNow clock = [&now] { return now; };
    ProgressContext context = c.preview ? preview_progress_context(*fixture.app, clock)
                                        : dictation_progress_context(*fixture.app, clock);
    for (const Step& step : c.steps) {
      now = start + milliseconds(step.at_ms);
      if (c.preview) {
        report_preview_progress(context, step.progress);
      } else {
        report_dictation_progress(context, step.progress);
      }
    }

    std::vector<std::string> shown;
    for (const auto& sent : fixture.windows.sent()) {
      EXPECT_EQ(sent.label, "main");
      EXPECT_EQ(sent.event, "model_setup");
      shown.push_back(sent.payload_json);
    }
    // Comparing whole vectors checks the order and also that no held-back step produced an extra
    // event.
    EXPECT_EQ(shown, c.shown);
    EXPECT_EQ(model_setup_status_json(*fixture.app), c.shown.back());
  }
}

}  // namespace
}  // namespace quillon
