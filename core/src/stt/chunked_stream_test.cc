/*
 * Runs ChunkedStream against scripted engines and checks when it decodes, on which samples and at
 * what time offset. Each test pushes sample counts, commits at positions, and then compares both
 * the returned updates and the engine's own record of its calls. The engine is held through a
 * shared pointer, so its record can still be read after finish has used up the stream. Positions
 * count samples from the start of the take and offsets are milliseconds, at 16 samples to the
 * millisecond.
 */
#include "stt/chunked_stream.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace quillon {
namespace {

// One transcribe call as the engine saw it. The defaulted equality lets a whole list of calls be
// compared in one expectation.
struct Decode {
  std::size_t samples;
  std::uint64_t offset_ms;
  friend bool operator==(const Decode&, const Decode&) = default;
};

// Answers each decode with one word named after its call number, timed at the offset, or with the
// next scripted error.
class CountingEngine final : public SpeechEngine {
 public:
  Result<std::vector<SttWord>> transcribe(std::span<const float> samples, const std::optional<std::string>&,
                                          std::uint64_t offset_ms) override {
    // Recorded before the error check, so a failed call also counts and uses up a word number:
    // after two failures the first word is w3.
    decodes.push_back({samples.size(), offset_ms});
    if (!errors.empty()) {
      std::string error = errors.front();
      errors.pop_front();
      return make_error(std::move(error));
    }
    return std::vector<SttWord>{{"w" + std::to_string(decodes.size()), offset_ms, offset_ms + 100, 1.0f}};
  }
  Result<std::string> transcribe_text(std::span<const float>, const std::optional<std::string>&) override {
    return std::string();
  }
  void warm() override {}
  bool is_local() override { return true; }
  std::optional<FallbackNotice> take_fallback_notice() override { return std::nullopt; }
  void probe() override {}

  std::vector<Decode> decodes;
  std::deque<std::string> errors;
};

// The engines here look at no sample values, so a constant fill is enough; zero gives an empty
// push.
std::vector<float> samples(std::size_t n) { return std::vector<float>(n, 0.1f); }

// Flattens a result into one string. Success without updates is "", while an update without words
// is still "[samples 8000]", so the two cannot be confused.
std::string describe(const Result<std::vector<StreamUpdate>>& updates) {
  if (!updates) return "error " + updates.error();
  std::string out;
  for (const StreamUpdate& u : *updates) {
    out += "[";
    for (const SttWord& w : u.committed) out += w.text + "@" + std::to_string(w.start_ms) + " ";
    // The marker appears only when tentative words exist, so expected strings without it also
    // assert that there are none.
    out += "samples " + std::to_string(u.samples_pushed) + (u.tentative.empty() ? "" : " tentative") + "]";
  }
  return out;
}

TEST(ChunkedStream, CommitsDecodeChunksOfHalfASecondOnTheTakesClock) {
  struct Step {
    std::size_t push;      // samples pushed first
    std::uint64_t commit;  // then a commit at this position
    std::string updates;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<Decode> decodes;
  };
  // In the second case the commit at 7,000 is under the 8,000 minimum and does not cover the
  // 20,000 buffered, so it waits. The commit at 12,000 decodes that many, and the last one takes
  // the remaining 8,000 at 12,000 / 16 = 750 ms. In the first case 7,999 samples are decoded
  // despite the minimum, because the position covers them all.
  const std::vector<Case> cases = {
      {"a short tail is decoded when the position covers the buffer",
       {{7'999, 100'000, "[w1@0 samples 7999]"}},
       {{7'999, 0}}},
      {"a short slice waits, a long one is decoded, the rest follows at its offset",
       {{20'000, 7'000, ""}, {0, 12'000, "[w1@0 samples 12000]"}, {0, 20'000, "[w2@750 samples 20000]"}},
       {{12'000, 0}, {8'000, 750}}},
      {"a position at or before what was decoded asks for nothing",
       {{16'000, 16'000, "[w1@0 samples 16000]"}, {4'000, 16'000, ""}, {0, 10'000, ""}},
       {{16'000, 0}}},
      {"nothing buffered", {{0, 50'000, ""}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto engine = std::make_shared<CountingEngine>();
    ChunkedStream stream(engine);
    for (const Step& step : c.steps) {
      // An error would read "error ...", so this also shows that the push succeeded.
      EXPECT_EQ(describe(stream.push(samples(step.push))), "") << "a push never decodes";
      EXPECT_EQ(describe(stream.commit(step.commit)), step.updates);
    }
    EXPECT_EQ(engine->decodes, c.decodes);
  }
}

TEST(ChunkedStream, TheOffsetStartsAtTheBaseAndThePromptGoesToEveryDecode) {
  class PromptEngine final : public SpeechEngine {
   public:
    Result<std::vector<SttWord>> transcribe(std::span<const float>, const std::optional<std::string>& prompt,
                                            std::uint64_t offset_ms) override {
      seen.push_back(prompt.value_or("-") + "@" + std::to_string(offset_ms));
      return std::vector<SttWord>{};
    }
    Result<std::string> transcribe_text(std::span<const float>, const std::optional<std::string>&) override {
      return std::string();
    }
    void warm() override {}
    bool is_local() override { return true; }
    std::optional<FallbackNotice> take_fallback_notice() override { return std::nullopt; }
    void probe() override {}
    std::vector<std::string> seen;
  };
  auto engine = std::make_shared<PromptEngine>();
  // The base is added to the stream's own clock: the first chunk starts at 2,000 ms, and the 1,600
  // samples left after 8,000 start at 2,000 + 8,000 / 16 = 2,500 ms.
  ChunkedStream stream(engine, "quill", 2'000);
  (void)stream.push(samples(9'600));
  EXPECT_EQ(describe(stream.commit(8'000)), "[samples 8000]") << "a chunk with no words is still an update";
  EXPECT_EQ(stream.consumed(), 8'000u);
  EXPECT_EQ(stream.buffered(), 1'600u);
  Result<std::vector<SttWord>> words = std::move(stream).finish();
  ASSERT_TRUE(words) << words.error();
  EXPECT_EQ(engine->seen, (std::vector<std::string>{"quill@2000", "quill@2500"}));
}

TEST(ChunkedStream, AnEngineErrorKeepsTheSamplesForTheNextCommitOrTheFinish) {
  auto engine = std::make_shared<CountingEngine>();
  // The second error already carries the prefix, as if another layer had added it, to show that it
  // is not doubled.
  engine->errors = {"model: busy", "stt backend: ort: failed"};
  ChunkedStream stream(engine);
  (void)stream.push(samples(10'000));
  EXPECT_EQ(describe(stream.commit(10'000)), "error stt backend: model: busy");
  EXPECT_EQ(stream.consumed(), 0u);
  EXPECT_EQ(stream.buffered(), 10'000u);
  EXPECT_EQ(describe(stream.commit(10'000)), "error stt backend: ort: failed") << "the prefix is written once";
  EXPECT_EQ(describe(stream.commit(10'000)), "[w3@0 samples 10000]");
  // All three attempts have the same size and offset: a failure moves neither the buffer nor the
  // clock.
  EXPECT_EQ(engine->decodes, (std::vector<Decode>{{10'000, 0}, {10'000, 0}, {10'000, 0}}));

  (void)stream.push(samples(4'000));
  engine->errors = {"model: gone"};
  Result<std::vector<SttWord>> finished = std::move(stream).finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), "stt backend: model: gone") << "a failed finish loses the session's words";
}

TEST(ChunkedStream, FinishDecodesTheRestAndAnswersEveryWordInOrder) {
  auto engine = std::make_shared<CountingEngine>();
  ChunkedStream stream(engine);
  (void)stream.push(samples(8'000));
  (void)stream.commit(8'000);
  (void)stream.push(samples(800));
  Result<std::vector<SttWord>> words = std::move(stream).finish();
  ASSERT_TRUE(words) << words.error();
  ASSERT_EQ(words->size(), 2u);
  EXPECT_EQ((*words)[0].text, "w1");
  EXPECT_EQ((*words)[1].text, "w2");
  EXPECT_EQ((*words)[1].start_ms, 500u);
  EXPECT_EQ(engine->decodes, (std::vector<Decode>{{8'000, 0}, {800, 500}}));

  // Here the commit has taken all the audio, so finish has only the earlier word to return.
  auto idle = std::make_shared<CountingEngine>();
  ChunkedStream nothing_buffered(idle);
  (void)nothing_buffered.push(samples(8'000));
  (void)nothing_buffered.commit(8'000);
  Result<std::vector<SttWord>> earlier = std::move(nothing_buffered).finish();
  ASSERT_TRUE(earlier);
  EXPECT_EQ(earlier->size(), 1u);
  EXPECT_EQ(idle->decodes.size(), 1u) << "an empty finish makes no call";
}

}  // namespace
}  // namespace quillon
