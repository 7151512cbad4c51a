/*
 * Feeds a FinalsLoop one item at a time on the test's own thread and compares what it sends, logs
 * and counts. A test queues the engine's answers first, since each decode takes the next one, then
 * hands over items and drains the ingest channel. Nothing runs in parallel and the clock stands
 * still unless a test moves it, so order and durations are exact. The shared waiting count and
 * speculative flag are raised by the rig, as the sending side would do, and the loop has to bring
 * them down again.
 */
#include "local_backend/finals_loop.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "local_backend/local_backend.h"
#include "local_backend_testing/recording_engine.h"

namespace quillon {
namespace {

using test::RecordingEngine;
using test::timed_words;
using ::testing::ElementsAre;

// One FinalsLoop run on the test's thread: items go in through handle(), what it sends is read back.
struct FinalsRig {
  // The hooks hold `this`, so a rig must stay where it was built.
  explicit FinalsRig(bool trace = false) {
    auto [sender, receiver] = make_channel<IngestItem>();
    ingest.emplace(std::move(receiver));
    BackendHooks hooks;
    hooks.log = [this](std::string_view line) { logs.emplace_back(line); };
    // Both ends of a decode read the same `now`, which is why the expected durations are 0 ms.
    hooks.clock = [this] { return now; };
    hooks.counters = &counters;
    loop.emplace(FinalsLoopParts{std::move(sender), std::string(kInitialPrompt), engine, shared, trace},
                 std::move(hooks));
  }

  // A Final or Speculative as the audio thread hands it over (counted as waiting).
  void final_item(std::uint64_t start_ms, std::uint64_t end_ms, std::size_t samples = 16000) {
    // Raised before the item is handled because the loop takes it down again; the tests then
    // expect exactly 0 at the end.
    shared->decodes_waiting.fetch_add(1);
    loop->handle(FinalsItem{FinalsItem::Final{std::vector<float>(samples, 0.1f), start_ms, end_ms}});
  }
  void speculative(std::uint64_t start_ms, std::uint64_t end_ms, std::size_t samples) {
    shared->decodes_waiting.fetch_add(1);
    // The loop has to clear this flag after the item, also when the decode fails or a stop was
    // requested.
    shared->speculative_in_flight.store(true);
    loop->handle(FinalsItem{FinalsItem::Speculative{start_ms, end_ms, std::vector<float>(samples, 0.1f)}});
  }
  void handle(FinalsItem::Gated item) { loop->handle(FinalsItem{item}); }
  void handle(FinalsItem::Overflow item) { loop->handle(FinalsItem{item}); }
  void flush(std::uint64_t id, bool no_audio = false) { loop->handle(FinalsItem{FinalsItem::Flush{id, no_audio}}); }

  // Takes everything without blocking, which is complete because handle() has already returned on
  // this same thread. A drained Words batch still holds its `until_ingested` token, so it counts
  // as waiting until the returned vector is gone.
  std::vector<IngestItem> drain() {
    std::vector<IngestItem> items;
    while (std::optional<IngestItem> item = ingest->try_recv()) items.push_back(std::move(*item));
    return items;
  }
  // The outcome of the one FlushDone among the items sent since the last drain.
  FlushOutcome flush_outcome(std::uint64_t id) {
    flush(id);
    std::vector<IngestItem> items = drain();
    EXPECT_FALSE(items.empty());
    // The answer to a flush is the last thing sent, so whatever was queued before it is passed
    // over unchecked.
    const auto* done = items.empty() ? nullptr : std::get_if<IngestItem::FlushDone>(&items.back().value);
    EXPECT_NE(done, nullptr);
    // A default FlushOutcome holds Landed, its first alternative, so it is the expectation above
    // that reports the missing answer, not this value.
    if (done == nullptr) return {};
    EXPECT_EQ(done->flush_id, id);
    return done->outcome;
  }

  std::shared_ptr<RecordingEngine> engine = std::make_shared<RecordingEngine>();
  std::shared_ptr<BackendShared> shared = std::make_shared<BackendShared>();
  LocalDecodeCounters counters;
  std::chrono::steady_clock::time_point now{};
  std::vector<std::string> logs;
  // Optional so that a test can destroy the receiving end and make sends fail.
  std::optional<Receiver<IngestItem>> ingest;
  // Declared last and so destroyed first, while the counters, clock and logs its hooks refer to
  // still exist.
  std::optional<FinalsLoop> loop;
};

// Leaves `until_ingested` empty; equality ignores it, so this matches a batch that carries a
// token.
IngestItem words_item(std::vector<SttWord> words, std::optional<FallbackNotice> notice = std::nullopt) {
  return IngestItem{IngestItem::Words{std::move(notice), std::move(words)}};
}
IngestItem boundary(std::uint64_t end_ms) { return IngestItem{IngestItem::Boundary{end_ms}}; }

// The words, with the engine's notice attached, must come before the boundary that closes their
// utterance. The 19,200 samples are the 1,200 ms between start and end at 16 samples per
// millisecond.
TEST(FinalsLoopTest, DecodesWithThePromptUnchangedAndTheUtteranceStartAsOffset) {
  FinalsRig rig;
  rig.engine->script_words(timed_words({"hello", "there"}, 1200));
  FallbackNotice notice{1, 2, "scribe", "slow"};
  rig.engine->script_notice(notice);
  rig.final_item(1200, 2400, 19200);
  EXPECT_THAT(rig.drain(), ElementsAre(words_item(timed_words({"hello", "there"}, 1200), notice), boundary(2400)));
  const std::vector<RecordingEngine::Call> calls = rig.engine->calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].prompt, std::string(kInitialPrompt));
  EXPECT_EQ(calls[0].offset_ms, 1200u);
  EXPECT_EQ(calls[0].samples, 19200u);
  // The drained batch was a temporary of the check above, so its token has been released by now.
  EXPECT_EQ(rig.shared->decodes_waiting.load(), 0u);
}

// A finish watchdog reads the waiting count: words on their way to the ingest thread keep it up until
// the batch is handled (or dropped), even after the decode and its flush answer are done.
TEST(FinalsLoopTest, AFinalsWordsCountAsWaitingUntilTheIngestThreadIsDoneWithThem) {
  FinalsRig rig;
  rig.engine->script_words(timed_words({"last", "words"}, 0));
  rig.final_item(0, 1000);
  rig.flush(7);
  // Moves the batch out of the channel but keeps it alive, and with it the token.
  std::optional<IngestItem> held = rig.ingest->try_recv();  // the ingest thread is busy with the batch
  ASSERT_TRUE(held.has_value());
  ASSERT_TRUE(std::holds_alternative<IngestItem::Words>(held->value));
  EXPECT_EQ(rig.drain().size(), 2u) << "the boundary and the flush answer";
  EXPECT_EQ(rig.shared->decodes_waiting.load(), 1u);
  // Destroying the batch releases the token, which is what lowers the count.
  held.reset();
  EXPECT_EQ(rig.shared->decodes_waiting.load(), 0u);

  rig.ingest.reset();  // no ingest thread: the batch is dropped at the send
  rig.engine->script_words(timed_words({"gone"}, 1000));
  rig.final_item(1000, 2000);
  EXPECT_EQ(rig.shared->decodes_waiting.load(), 0u);
}

// An early decode is kept with its end time and sample count, and both must equal those of the
// final. A speculative item sends nothing itself, so the drain finds one batch and one boundary
// whichever way the final was answered.
TEST(FinalsLoopTest, ASpeculativeDecodeAnswersTheFinalOnlyWhenItEndedWhereAssumed) {
  struct Case {
    const char* name;
    std::uint64_t final_end_ms;
    std::size_t final_samples;
    bool reused;
  };
  // 4,000 ms at 16 kHz are 64,000 samples. The last row has the same end but 512 samples more, so
  // comparing the end alone would wrongly reuse the early words.
  const Case cases[] = {
      {"same end and length", 4000, 64000, true},
      {"the speaker resumed", 4800, 76800, false},
      {"same end, other length", 4000, 64512, false},
  };
  for (const Case& c : cases) {
    FinalsRig rig(/*trace=*/true);
    // A reused result leaves "late" unread in the script, so the delivered word shows which decode
    // answered.
    rig.engine->script_words(timed_words({"early"}));
    rig.engine->script_words(timed_words({"late"}));
    rig.speculative(0, 4000, 64000);
    EXPECT_FALSE(rig.shared->speculative_in_flight.load()) << c.name;
    rig.now += std::chrono::milliseconds(35);  // the final decode's time
    // A marker that the final must overwrite, also when it reuses the early decode and the engine
    // does not run.
    rig.counters.last_final_decode_ms.store(99);
    rig.final_item(0, c.final_end_ms, c.final_samples);
    EXPECT_EQ(rig.engine->decodes(), c.reused ? 1u : 2u) << c.name;
    EXPECT_EQ(rig.counters.speculative_reused.load(), c.reused ? 1u : 0u) << c.name;
    EXPECT_EQ(rig.counters.last_final_decode_ms.load(), 0u) << c.name;  // the fake clock stood still
    EXPECT_THAT(rig.drain(), ElementsAre(words_item(timed_words({c.reused ? "early" : "late"})),
                                         boundary(c.final_end_ms)))
        << c.name;
    EXPECT_EQ(std::count(rig.logs.begin(), rig.logs.end(),
                         "trace: endpoint hit \u2014 speculative final reused (0 ms)"),
              c.reused ? 1 : 0)
        << c.name;
  }
}

// The error of an early decode is not reported: no Failed item is sent, and the final simply
// decodes the audio itself.
TEST(FinalsLoopTest, AFailedSpeculativeDecodeLeavesNothingToReuse) {
  FinalsRig rig;
  rig.engine->script_words(make_error("whisper: busy"));
  rig.engine->script_words(timed_words({"real"}));
  rig.speculative(0, 4000, 64000);
  EXPECT_FALSE(rig.shared->speculative_in_flight.load());
  rig.final_item(0, 4000, 64000);
  EXPECT_EQ(rig.engine->decodes(), 2u);
  EXPECT_THAT(rig.drain(), ElementsAre(words_item(timed_words({"real"})), boundary(4000)));
}

TEST(FinalsLoopTest, RepetitionLoopsCollapseBeforeDelivery) {
  struct Case {
    std::vector<std::string> words;
    std::vector<std::string> delivered;
    std::vector<std::string> logs;
  };
  // Three repeats in a row are collapsed to the first, while two, as in "go go", may be real
  // speech and stay. Words are compared without case or punctuation, so "yes", "Yes!" and "YES"
  // are one cycle, and the first spelling is delivered.
  const Case cases[] = {
      {{"a", "b", "a", "b", "a", "b", "c"}, {"a", "b", "c"},
       {"decode: repetition loop collapsed (3\u00d7 2-word cycle \u2192 1)"}},
      {{"go", "go"}, {"go", "go"}, {}},
      {{"yes", "Yes!", "YES"}, {"yes"}, {"decode: repetition loop collapsed (3\u00d7 1-word cycle \u2192 1)"}},
  };
  for (const Case& c : cases) {
    FinalsRig rig;
    rig.engine->script_words(timed_words(c.words));
    rig.final_item(0, 3000);
    std::vector<SttWord> expected = timed_words(c.words);
    // The first cycle keeps its words and times. For the seven-word case the cut leaves a, b and
    // the second a, and the next line puts the seventh word in place of that last one.
    expected.resize(c.delivered.size());
    if (c.words.size() == 7) expected[2] = timed_words(c.words)[6];  // c keeps its own timing
    EXPECT_THAT(rig.drain(), ElementsAre(words_item(expected), boundary(3000))) << c.words.size();
    EXPECT_EQ(rig.logs, c.logs);
  }
}

TEST(FinalsLoopTest, ATwiceRepeatedUtterancePassesAThirdIsSuppressed) {
  FinalsRig rig;
  // The fifth text differs and so restarts the count, which lets the sixth through although it has
  // been heard four times before.
  for (const char* text : {"Thank you.", "thank you", "Thank you!", "thank you.", "something else", "thank you"}) {
    rig.engine->script_words(timed_words({text}));
  }
  // word_key joins the words: "thank you." is one word here but the same key as "thank you".
  std::vector<std::size_t> delivered;
  for (std::size_t i = 0; i < 6; ++i) {
    rig.final_item(i * 1000, i * 1000 + 800);
    // A suppressed utterance sends nothing, not even a boundary, so an empty drain marks it.
    if (!rig.drain().empty()) delivered.push_back(i);
  }
  EXPECT_THAT(delivered, ElementsAre(0, 1, 4, 5));
  EXPECT_THAT(rig.logs, ElementsAre("decode: identical utterance #3 suppressed (hallucination guard)",
                                    "decode: identical utterance #4 suppressed (hallucination guard)"));
  // Suppressed repeats count as empty results.
  EXPECT_EQ(rig.flush_outcome(1), (FlushOutcome{FlushOutcome::LandedWithNote{"part of the take didn't decode"}}));
}

TEST(FinalsLoopTest, TheFlushTellsWhatBecameOfTheTake) {
  struct Case {
    const char* name;
    std::function<void(FinalsRig&)> take;
    FlushOutcome outcome;
    std::vector<IngestItem::Failed> failures;
    // Delivered words outweigh this: the last row sets it after a word and still expects Landed.
    bool no_audio = false;  // the microphone delivered nothing for the take
  };
  // Scripts and decodes one word, which turns an outcome from Failed into Landed or LandedWithNote
  // in the rows that combine it with a loss.
  auto words = [](FinalsRig& rig) {
    rig.engine->script_words(timed_words({"fine"}));
    rig.final_item(0, 1000);
  };
  // Lost samples are told in milliseconds at 16 samples each: 4,000 give 250, 8,000 give 500 and
  // 16 give 1. A decode error is sent at once as its own Failed item and also shapes the flush
  // outcome. Where no answer is scripted, the engine returns no words.
  const Case cases[] = {
      {"nothing at all", [](FinalsRig&) {}, {FlushOutcome::Empty{}}, {}},
      {"words only", words, {FlushOutcome::Landed{}}, {}},
      {"one quiet utterance", [](FinalsRig& rig) { rig.handle(FinalsItem::Gated{640}); },
       {FlushOutcome::Failed{"speech was detected but was too quiet to recognize"}}, {}},
      {"words and a quiet utterance",
       [&](FinalsRig& rig) {
         words(rig);
         rig.handle(FinalsItem::Gated{640});
       },
       {FlushOutcome::LandedWithNote{"part of the take was too quiet to recognize"}}, {}},
      {"words and a decode error",
       [&](FinalsRig& rig) {
         rig.engine->script_words(make_error("whisper: decode failed"));
         rig.final_item(0, 1000);
         words(rig);
       },
       {FlushOutcome::LandedWithNote{"part of the take didn't decode"}}, {{"whisper: decode failed"}}},
      {"words and 4,000 lost samples",
       [&](FinalsRig& rig) {
         words(rig);
         rig.handle(FinalsItem::Overflow{4000, false});
       },
       {FlushOutcome::LandedWithNote{"~250ms of microphone audio was lost"}}, {}},
      {"words and samples lost inside an utterance",
       [&](FinalsRig& rig) {
         words(rig);
         rig.handle(FinalsItem::Overflow{16, true});
       },
       {FlushOutcome::LandedWithNote{"~1ms of microphone audio was lost"}}, {}},
      {"lost samples and no words", [](FinalsRig& rig) { rig.handle(FinalsItem::Overflow{8000, false}); },
       {FlushOutcome::Failed{"~500ms of microphone audio was lost \u2014 take incomplete"}}, {}},
      {"decoded but no words",
       [](FinalsRig& rig) { rig.final_item(0, 1000); },
       {FlushOutcome::Failed{"speech was detected but produced no words"}}, {}},
      {"only a decode error",
       [](FinalsRig& rig) {
         rig.engine->script_words(make_error("ort: out of memory"));
         rig.final_item(0, 1000);
       },
       {FlushOutcome::Failed{"speech was detected but produced no words"}}, {{"ort: out of memory"}}},
      {"a silent microphone", [](FinalsRig&) {}, {FlushOutcome::Failed{std::string(kNoAudioText)}}, {}, true},
      {"a silent microphone after words", words, {FlushOutcome::Landed{}}, {}, true},
  };
  for (const Case& c : cases) {
    FinalsRig rig;
    c.take(rig);
    rig.flush(7, c.no_audio);
    std::vector<IngestItem::Failed> failures;
    std::optional<IngestItem::FlushDone> done;
    for (IngestItem& item : rig.drain()) {
      if (auto* failed = std::get_if<IngestItem::Failed>(&item.value)) failures.push_back(*failed);
      if (auto* flush = std::get_if<IngestItem::FlushDone>(&item.value)) done = *flush;
    }
    ASSERT_TRUE(done) << c.name;
    EXPECT_EQ(done->outcome, c.outcome) << c.name;
    EXPECT_EQ(done->flush_id, 7u) << c.name;
    EXPECT_EQ(failures, c.failures) << c.name;
    // The counters start again after every flush.
    EXPECT_EQ(rig.flush_outcome(8), (FlushOutcome{FlushOutcome::Empty{}})) << c.name;
  }
}

// Tracing is off here, so this line is written regardless of it.
TEST(FinalsLoopTest, AQuietUtteranceIsLogged) {
  FinalsRig rig;
  rig.handle(FinalsItem::Gated{352});
  EXPECT_THAT(rig.logs, ElementsAre("decode: quiet speech rejected (352 ms) \u2014 evidence"));
}

// The final ends at 3,000 ms, not at the 1,000 ms of the early decode, so it is decoded anew and
// both kinds of trace line appear.
TEST(FinalsLoopTest, TracingLogsEachDecode) {
  FinalsRig rig(/*trace=*/true);
  rig.engine->script_words(timed_words({"one"}));
  rig.engine->script_words(timed_words({"two", "three"}));
  rig.speculative(0, 1000, 16000);
  rig.final_item(2000, 3000);
  EXPECT_THAT(rig.logs, ElementsAre("trace: speculative decode 0 ms", "trace: final decode 0 ms (2 words)"));
}

// Even the flush stays unanswered after a stop. The items must still lower the waiting count and
// clear the flag, or the discarded work would look outstanding for good.
TEST(FinalsLoopTest, AfterStopTheQueueIsOnlyDrained) {
  FinalsRig rig;
  rig.engine->script_words(timed_words({"heard"}));
  rig.shared->stop.store(true);
  rig.final_item(0, 1000);
  rig.speculative(0, 1000, 16000);
  rig.handle(FinalsItem::Gated{300});
  rig.flush(3);
  EXPECT_TRUE(rig.drain().empty());
  EXPECT_EQ(rig.engine->decodes(), 0u);
  EXPECT_FALSE(rig.shared->speculative_in_flight.load());
  EXPECT_EQ(rig.shared->decodes_waiting.load(), 0u);
}

}  // namespace
}  // namespace quillon
