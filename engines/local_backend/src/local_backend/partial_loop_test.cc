/*
 * Drives the partial loop's handler directly on the test thread, with a scripted engine in place
 * of a real one. Each decode scripts one answer, hands over one request and drains the ingest
 * channel, so a test sees exactly what that request made visible. The shared block lets tests move
 * to a new utterance, request a stop and read the count of unchanged results.
 */
#include "local_backend/partial_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "local_backend/local_backend.h"
#include "local_backend_testing/recording_engine.h"

namespace quillon {
namespace {

using test::RecordingEngine;

// The channel exists only once the constructor body runs, so the receiver and the loop are
// optionals filled there; the engine and shared block are already built by then.
struct PartialRig {
  PartialRig() {
    auto [sender, receiver] = make_channel<IngestItem>();
    ingest.emplace(std::move(receiver));
    loop.emplace(PartialLoopParts{std::move(sender), std::string(kInitialPrompt), engine, shared});
  }

  // One partial decode answering `text`, requested in the current utterance; what it emitted.
  std::vector<std::string> decode(const char* text, std::optional<std::uint64_t> sequence = std::nullopt) {
    return decode(Result<std::string>(std::string(text)), sequence);
  }
  std::vector<std::string> decode(Result<std::string> text, std::optional<std::uint64_t> sequence = std::nullopt) {
    engine->script_text(std::move(text));
    // Without an explicit sequence the request belongs to the current utterance; passing an older
    // one imitates a decode that finished too late.
    EXPECT_TRUE(loop->handle(PartialRequest{sequence.value_or(shared->utterance_sequence.load()), 640,
                                            std::vector<float>(8000, 0.1f)}));
    std::vector<std::string> shown;
    // Draining must not block, since a held-back partial leaves the channel empty while its sender
    // is still alive.
    while (std::optional<IngestItem> item = ingest->try_recv()) {
      const auto& partial = std::get<IngestItem::Partial>(item->value);
      EXPECT_EQ(partial.start_ms, std::optional<std::uint64_t>(640));
      shown.push_back(partial.text);
    }
    return shown;
  }
  void new_utterance() { shared->utterance_sequence.fetch_add(1); }
  std::uint32_t unchanged() const { return shared->unchanged_partials.load(); }

  std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
  std::shared_ptr<BackendShared> shared = std::make_shared<BackendShared>();
  std::optional<Receiver<IngestItem>> ingest;
  std::optional<PartialLoop> loop;
};

using Shown = std::vector<std::string>;

TEST(PartialLoopTest, ExtensionsShowAtOnceAChangeMustBeHeardTwice) {
  struct Case {
    const char* name;
    std::vector<std::string> texts;
    std::vector<Shown> shown;
  };
  // In the third case "yelp" replaces the pending "help", so the later "help" is again a first
  // hearing and nothing shows. The last case shows "hello" again because equal normalized text
  // counts as an extension.
  const Case cases[] = {
      {"a change confirmed", {"hello", "hello world", "help", "Help!"}, {{"hello"}, {"hello world"}, {}, {"Help!"}}},
      {"a change then an extension", {"hello", "hello world", "help", "hello world again"},
       {{"hello"}, {"hello world"}, {}, {"hello world again"}}},
      {"a change replaced by another", {"hello", "help", "yelp", "help"}, {{"hello"}, {}, {}, {}}},
      {"a repeat of what is shown", {"Hello,", "hello"}, {{"Hello,"}, {"hello"}}},
  };
  for (const Case& c : cases) {
    PartialRig rig;
    for (std::size_t i = 0; i < c.texts.size(); ++i) {
      EXPECT_EQ(rig.decode(c.texts[i].c_str()), c.shown[i]) << c.name << " " << i;
    }
  }
}

TEST(PartialLoopTest, UnchangedResultsAreCountedAndAChangeResetsTheCount) {
  PartialRig rig;
  // The first text differs from the empty shown text, so the count is set to 0. "So.", the empty
  // answer and "so" then add one each, giving 3, and "so then" sets it back to 0.
  rig.decode("so");
  EXPECT_EQ(rig.unchanged(), 0u);
  rig.decode("So.");
  rig.decode("");
  rig.decode("so");
  EXPECT_EQ(rig.unchanged(), 3u);
  rig.decode("so then");
  EXPECT_EQ(rig.unchanged(), 0u);
}

TEST(PartialLoopTest, APartialOfAFinishedUtteranceIsNeverShown) {
  PartialRig rig;
  EXPECT_EQ(rig.decode("first"), Shown{"first"});
  const std::uint64_t old = rig.shared->utterance_sequence.load();
  rig.new_utterance();
  // The stale result is dropped before it touches the loop's state, so "first" is still the
  // remembered text when "other" arrives; the new sequence number is what clears it.
  EXPECT_EQ(rig.decode("first and more", old), Shown{});
  // The new utterance starts afresh: its first text shows whatever it is.
  EXPECT_EQ(rig.decode("other"), Shown{"other"});
}

TEST(PartialLoopTest, FailedDecodesAreSilent) {
  PartialRig rig;
  EXPECT_EQ(rig.decode(make_error("whisper: failed")), Shown{});
  // A failed decode returns before the counter is touched, so it counts neither as unchanged nor
  // as a change.
  EXPECT_EQ(rig.unchanged(), 0u);
  EXPECT_EQ(rig.decode("after"), Shown{"after"});
}

TEST(PartialLoopTest, ARequestAfterStopEndsTheLoopUndecoded) {
  PartialRig rig;
  rig.shared->stop.store(true);
  // The stop flag is tested ahead of the engine call, which is why the engine records nothing.
  EXPECT_FALSE(rig.loop->handle(PartialRequest{0, 0, std::vector<float>(100, 0.1f)}));
  EXPECT_TRUE(rig.engine->calls().empty());
}

TEST(PartialLoopTest, DecodesTextWithTheInitialPrompt) {
  PartialRig rig;
  rig.decode("x");
  const std::vector<RecordingEngine::Call> calls = rig.engine->calls();
  ASSERT_EQ(calls.size(), 1u);
  // Partials must go through the text-only call, which needs no word timings.
  EXPECT_TRUE(calls[0].text_only);
  EXPECT_EQ(calls[0].prompt, std::string(kInitialPrompt));
  EXPECT_EQ(calls[0].samples, 8000u);
}

}  // namespace
}  // namespace quillon
