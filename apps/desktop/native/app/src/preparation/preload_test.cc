#include "preparation/preload.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app_testing/preparation_test_support.h"

namespace quillon {
namespace {

using Phases = std::vector<std::string>;
using test::PreparationFixture;

struct PreloadCase {
  std::string label;
  bool partials_filled;
  bool base_available;
  int base_requests;
  bool partials_after;
  Phases preview;
  std::vector<std::string> log_lines;
};

TEST(PreloadEngines, PreparesTheChosenEngineThenThePartialsDecoderBesideWhisperOnly) {
  const std::string base = test::whisper_path("ggml-base.en.bin");
  const std::vector<PreloadCase> cases = {
      // Parakeet makes its own live text: no base.en, the preview is ready at once.
      {"parakeet-tdt-0.6b-v2", false, true, 0, false, {"ready"}, {"decoder ready in "}},
      {"small.en", false, true, 1, true, {"ready"}, {"decoder ready in ", "partials decoder (base.en) preloaded"}},
      // A partials decoder already there is left alone, and nothing is shown for it.
      {"small.en", true, true, 0, true, {}, {"decoder ready in "}},
      // A failed partials preload adds no message of its own and still reports the preview ready.
      {"small.en", false, false, 1, false, {"ready"}, {"decoder ready in "}},
      // A failed preparation ends the preload: its error stays the last word.
      {"scribe-cloud", false, true, 0, false, {}, {}},
  };
  for (const PreloadCase& c : cases) {
    SCOPED_TRACE(c.label + (c.partials_filled ? " filled" : "") + (c.base_available ? "" : " no base.en"));
    PreparationFixture fx;
    fx.choose(c.label);
    if (!c.base_available) fx.hub.set(base, {.status = 404, .body = "not here"});
    auto filled = std::make_shared<test::StandInEngine>("earlier");
    if (c.partials_filled) *fx.state->partial.lock() = filled;

    testing::internal::CaptureStderr();
    preload_engines(*fx.app, fx.sources);
    const std::string log = testing::internal::GetCapturedStderr();

    EXPECT_EQ(fx.hub.requests_for(base), c.base_requests);
    const std::optional<SharedSpeechEngine> partials = *fx.state->partial.lock();
    EXPECT_EQ(partials.has_value(), c.partials_after);
    if (c.partials_filled) {
      EXPECT_EQ(*partials, SharedSpeechEngine(filled));
    }
    if (c.partials_after && !c.partials_filled) {
      EXPECT_EQ(fx.loads.back().filename(), "ggml-base.en.bin");
      EXPECT_EQ(fx.engines.back()->warmed.load(), 1);
    }
    EXPECT_EQ(fx.phases("preview"), c.preview);
    for (const std::string& line : c.log_lines) EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    if (c.base_requests == 0 || !c.partials_after) {
      EXPECT_EQ(log.find("partials decoder"), std::string::npos) << log;
    }
  }
}

TEST(PreloadEngines, AStopRequestDuringTheBaseDownloadEndsItWithoutAPreviewStatus) {
  PreparationFixture fx;
  fx.choose("small.en");
  fx.hub.hold(test::whisper_path("ggml-base.en.bin"));
  ASSERT_TRUE(fx.app->workers().start("ql-preload", "spawn preload", [&](std::stop_token stop) {
    preload_engines(*fx.app, fx.sources, std::move(stop));
  }));
  fx.hub.await_held(1);
  fx.app->join_workers();  // wakes the download and joins ql-preload
  fx.hub.release_held();
  EXPECT_TRUE(fx.phases("preview").empty());
  EXPECT_FALSE(fx.state->partial.lock()->has_value());
  EXPECT_EQ(fx.stored()->label, "small.en");
}

}  // namespace
}  // namespace quillon
