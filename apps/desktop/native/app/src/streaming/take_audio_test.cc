/*
 * Checks the chunk handling, the forwarding of updates and the backlog without a take thread. Each
 * test calls the functions directly and then reads what they left in a real ingest channel, in the
 * journal and in the state passed to them. Everything runs on the test's own thread, so nothing
 * has to be waited for.
 */
#include "streaming/take_audio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "local_backend_testing/backend_rig.h"
#include "app_testing/take_test_support.h"

namespace quillon {
namespace {

SttWord word(std::string text, std::uint64_t start, std::uint64_t end) {
  return SttWord{std::move(text), start, end, 1.0f};
}

TEST(TakeAudio, ForwardedUpdatesSendWordsBoundariesAndThePartialInOrder) {
  struct Case {
    const char* name;
    bool partial_shown;
    std::vector<StreamUpdate> updates;
    std::vector<std::string> items;
    bool partial_after;
    LandedWords landed_after;
  };
  // Each row gives the state before, the updates of one push, and the exact items and state after.
  // The last row shows the state carrying over within one call: the first update shows a partial,
  // and the second commits the same word and so has to clear it.
  const std::vector<Case> cases = {
      {"words then their boundary",
       false,
       {{{word("a", 0, 200), word("b", 250, 480)}, {}, 0, false}},
       {"words [a b] -", "boundary 480"},
       false,
       {2, 480}},
      {"words clear a shown partial after their boundary",
       true,
       {{{word("a", 0, 200)}, {}, 0, false}},
       {"words [a] -", "boundary 200", "partial - ''"},
       false,
       {1, 200}},
      {"tentative words become the partial with the first one's start",
       false,
       {{{}, {word("hel", 900, 1000), word("lo", 1000, 1100)}, 0, false}},
       {"partial 900 'hel lo'"},
       true,
       {}},
      {"words with a new partial keep it shown",
       true,
       {{{word("a", 0, 200)}, {word("b", 300, 400)}, 0, false}},
       {"words [a] -", "boundary 200", "partial 300 'b'"},
       true,
       {1, 200}},
      {"an empty update adds nothing", true, {{}}, {}, true, {}},
      {"updates in order",
       false,
       {{{}, {word("x", 10, 20)}, 0, false}, {{word("x", 10, 20)}, {}, 0, false}},
       {"partial 10 'x'", "words [x] -", "boundary 20", "partial - ''"},
       false,
       {1, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh channel for each row, so items of one case cannot leak into the next.
    auto [sender, receiver] = make_channel<IngestItem>();
    ForwardState state;
    state.partial_shown = c.partial_shown;
    forward_stream_updates(c.updates, state, sender);
    EXPECT_EQ(test::drain(receiver), c.items);
    EXPECT_EQ(state.partial_shown, c.partial_after);
    EXPECT_EQ(state.landed.count, c.landed_after.count);
    EXPECT_EQ(state.landed.end_ms, c.landed_after.end_ms);
  }
}

// Three chunks of 512, 2'048 and 2'048 samples, the last two with losses of 160 and 40. Lost
// samples are counted apart from the received ones, so the total is 512 × 9 and the loss 200.
TEST(TakeAudio, CaptureChunksAreCountedAndTwoGapsGiveTwoLinesAndOneNotice) {
  auto [sender, receiver] = make_channel<IngestItem>();
  test::TakeJournal journal;
  TakeOutlets out{sender, journal.sink(), journal.log()};
  VadSegmenter segmenter(std::make_unique<test::AudibleIsSpeech>(), 700);
  std::atomic<std::uint64_t> counter{0};
  TakeAudioStats stats;

  const std::vector<float> quiet(512, 0.0f);
  std::vector<float> loud(512 * 4, 0.5f);
  handle_capture_chunk(quiet, 0, stats, segmenter, counter, out, true);
  handle_capture_chunk(loud, 160, stats, segmenter, counter, out, true);
  // Without a level, the chunk must still be counted and its gap still logged.
  handle_capture_chunk(loud, 40, stats, segmenter, counter, out, false);

  EXPECT_EQ(stats.total_samples, 512u * 9);
  EXPECT_EQ(counter.load(), 512u * 9);
  EXPECT_EQ(stats.lost_samples, 200u);
  EXPECT_TRUE(stats.speech_heard);
  EXPECT_EQ(journal.lines(), (std::vector<std::string>{"streaming_capture_gap: lost_samples=160",
                                                       "streaming_capture_gap: lost_samples=40"}));
  EXPECT_EQ(journal.notices(),
            std::vector<std::string>{"capture_degraded: microphone audio dropped \u2014 transcript may be incomplete"});
  std::vector<IngestItem::Level> levels;
  while (std::optional<IngestItem> item = receiver.try_recv())
    levels.push_back(std::get<IngestItem::Level>(item->value));
  ASSERT_EQ(levels.size(), 2u) << "no level for a chunk read without one";
  EXPECT_EQ(levels[0], (IngestItem::Level{0.0f, false}));
  // The root mean square of a constant 0.5 is 0.5. The speech flag is already true for this chunk
  // because the segmenter sees it before the level is built.
  EXPECT_FLOAT_EQ(levels[1].rms, 0.5f);
  EXPECT_TRUE(levels[1].speech);
}

TEST(TakeAudio, TheBacklogKeepsTheNewestThirtySeconds) {
  TakeBacklog backlog;
  std::vector<float> chunk(200'000);
  // Each sample holds its own index, so the value at the front tells exactly how many were
  // removed.
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<float>(i);
  backlog.append(chunk);
  backlog.append(chunk);
  // 400'000 samples are still under the bound of 480'000.
  EXPECT_EQ(backlog.trimmed(), 0u);
  backlog.append(chunk);
  EXPECT_EQ(backlog.samples().size(), TakeBacklog::kMaxSamples);
  EXPECT_EQ(backlog.trimmed(), 120'000u);
  // The third append makes 600'000, and the 120'000 removed all come from the first copy, which
  // now starts at its index 120'000.
  EXPECT_EQ(backlog.samples().front(), 120'000.0f);
  EXPECT_EQ(backlog.samples().back(), 199'999.0f);
  backlog.clear();
  EXPECT_TRUE(backlog.samples().empty());
  // Clearing drops the audio but not the count of what was trimmed.
  EXPECT_EQ(backlog.trimmed(), 120'000u);
}

}  // namespace
}  // namespace quillon
