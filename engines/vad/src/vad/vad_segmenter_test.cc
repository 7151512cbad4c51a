#include "vad/vad_segmenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace quillon {
namespace {

constexpr std::size_t kFrame = VadSegmenter::kFrameSamples;

// One scripted frame: the probability the source answers for it and the loudness (rms) of its samples.
struct Frame {
  float p = 0.0f;
  float level = 0.0f;
};

class ScriptedProbability final : public SpeechProbability {
 public:
  explicit ScriptedProbability(std::vector<float> probabilities) : probabilities_(std::move(probabilities)) {}
  float score(std::span<const float, kFrameSamples>) override {
    return next_ < probabilities_.size() ? probabilities_[next_++] : 0.0f;
  }

 private:
  std::vector<float> probabilities_;
  std::size_t next_ = 0;
};

struct Script {
  std::vector<Frame> frames;

  Script& add(std::size_t count, float p, float level) {
    frames.insert(frames.end(), count, Frame{p, level});
    return *this;
  }
  Script& speech(std::size_t count) { return add(count, 0.9f, 0.1f); }
  Script& silence(std::size_t count) { return add(count, 0.0f, 0.0f); }

  // Every sample of a frame has the frame's level as its magnitude (so its rms is exactly the level);
  // the sign pattern shifts from frame to frame, so a segment taken from the wrong frames shows.
  std::vector<float> samples() const {
    std::vector<float> out;
    out.reserve(frames.size() * kFrame);
    for (std::size_t f = 0; f < frames.size(); ++f) {
      for (std::size_t j = 0; j < kFrame; ++j) out.push_back((j + f) % 3 == 0 ? -frames[f].level : frames[f].level);
    }
    return out;
  }

  VadSegmenter segmenter(std::uint64_t end_silence_ms = 700) const {
    std::vector<float> probabilities;
    for (const Frame& frame : frames) probabilities.push_back(frame.p);
    return VadSegmenter(std::make_unique<ScriptedProbability>(std::move(probabilities)), end_silence_ms);
  }
};

std::vector<SpeechSegment> push_in_chunks(VadSegmenter& segmenter, const std::vector<float>& samples,
                                          std::size_t chunk) {
  std::vector<SpeechSegment> segments;
  for (std::size_t at = 0; at < samples.size(); at += chunk) {
    const std::size_t n = std::min(chunk, samples.size() - at);
    for (auto& segment : segmenter.push(std::span(samples).subspan(at, n))) segments.push_back(std::move(segment));
  }
  return segments;
}

// A segment and the frame during which it ended.
struct Emitted {
  std::uint64_t frame;
  SpeechSegment segment;
};

// Pushes frame by frame; `watch` sees the segmenter after every frame.
template <typename Watch>
std::vector<Emitted> push_frames(VadSegmenter& segmenter, const Script& script, Watch watch) {
  const std::vector<float> samples = script.samples();
  std::vector<Emitted> emitted;
  for (std::size_t f = 0; f < script.frames.size(); ++f) {
    for (auto& segment : segmenter.push(std::span(samples).subspan(f * kFrame, kFrame))) {
      emitted.push_back({f, std::move(segment)});
    }
    watch(f, segmenter);
  }
  return emitted;
}
std::vector<Emitted> push_frames(VadSegmenter& segmenter, const Script& script) {
  return push_frames(segmenter, script, [](std::size_t, const VadSegmenter&) {});
}

TEST(VadSegmenter, AnUtteranceOpensOnThreeFramesInARow) {
  struct Case {
    const char* name;
    Script script;
    bool opens;
  };
  const Case cases[] = {
      {"two speech frames", Script().silence(5).speech(2).silence(40), false},
      {"three speech frames", Script().silence(5).speech(3).silence(5), true},
      {"two, a gap, two", Script().silence(5).speech(2).silence(1).speech(2).silence(40), false},
      // Outside an utterance only the probability counts, not the loudness.
      {"three quiet frames at 0.45", Script().silence(5).add(3, 0.45f, 0.0f).silence(5), true},
      {"three frames at 0.39", Script().silence(5).add(3, 0.39f, 0.1f).silence(40), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    VadSegmenter segmenter = c.script.segmenter();
    bool opened = false;
    const auto emitted =
        push_frames(segmenter, c.script, [&](std::size_t, const VadSegmenter& s) { opened |= s.in_utterance(); });
    EXPECT_EQ(opened, c.opens);
    if (!c.opens) {
      EXPECT_TRUE(emitted.empty());
    }
  }
}

TEST(VadSegmenter, AnUtteranceStartsAtTheOldestPreRollFrame) {
  struct Case {
    std::size_t silent_before;
    std::uint64_t start_frame;
  };
  // The three speech frames count among the 15 pre-roll frames.
  for (const Case c : {Case{20, 8}, Case{5, 0}, Case{0, 0}, Case{12, 0}, Case{13, 1}}) {
    SCOPED_TRACE(c.silent_before);
    const Script script = Script().silence(c.silent_before).speech(3);
    VadSegmenter segmenter = script.segmenter();
    push_frames(segmenter, script);
    ASSERT_TRUE(segmenter.in_utterance());
    EXPECT_EQ(segmenter.start_frame(), c.start_frame);
    const std::vector<float> samples = script.samples();
    EXPECT_TRUE(std::ranges::equal(segmenter.utterance(), std::span(samples).subspan(c.start_frame * kFrame)));
  }
}

TEST(VadSegmenter, TheUtteranceEndsOnTheLastFrameOfTheEndSilence) {
  struct Case {
    std::uint64_t end_silence_ms;
    std::uint32_t frames;
  };
  for (const Case c : {Case{700, 22}, Case{704, 22}, Case{705, 23}, Case{320, 10}}) {
    SCOPED_TRACE(c.end_silence_ms);
    const Script script = Script().silence(5).speech(10).silence(c.frames + 5);
    VadSegmenter segmenter = script.segmenter(c.end_silence_ms);
    EXPECT_EQ(segmenter.end_silence_frames(), c.frames);
    const auto emitted = push_frames(segmenter, script);
    ASSERT_EQ(emitted.size(), 1u);
    EXPECT_EQ(emitted[0].frame, 14u + c.frames);  // the last speech frame is 14
    EXPECT_EQ(emitted[0].segment.start_ms, 0u);
    EXPECT_EQ(emitted[0].segment.end_ms, 15u * 32);
    EXPECT_FALSE(segmenter.in_utterance());
  }
}

TEST(VadSegmenter, SpeechSpansOf199MsOrLessAreDropped) {
  struct Case {
    std::size_t silent_before;  // becomes part of the utterance through the pre-roll
    bool kept;
  };
  // Three speech frames after 3 silent ones span 192 ms; after 4 they span 224 ms.
  for (const Case c : {Case{0, false}, Case{3, false}, Case{4, true}, Case{10, true}}) {
    SCOPED_TRACE(c.silent_before);
    const Script script = Script().silence(c.silent_before).speech(3).silence(30);
    VadSegmenter segmenter = script.segmenter();
    const auto emitted = push_frames(segmenter, script);
    EXPECT_FALSE(segmenter.in_utterance());
    ASSERT_EQ(emitted.size(), c.kept ? 1u : 0u);
    if (c.kept) {
      EXPECT_EQ(emitted[0].segment.start_ms, 0u);
      EXPECT_EQ(emitted[0].segment.end_ms, (c.silent_before + 3) * 32);
    }
  }
}

TEST(VadSegmenter, ALikelyFrameSoonAfterAStrongOneExtendsTheTail) {
  struct Case {
    std::uint64_t gap;  // frames from the last strong frame to the frame at 0.45
    bool extends;
  };
  for (const Case c : {Case{4, true}, Case{16, true}, Case{17, false}, Case{20, false}}) {
    SCOPED_TRACE(c.gap);
    // Speech on frames 5..14 (the utterance starts at frame 0), then the quiet frame at 0.45, which is
    // not speech inside an utterance: the end silence runs through it.
    const Script script = Script().silence(5).speech(10).silence(c.gap - 1).add(1, 0.45f, 0.0f).silence(30);
    VadSegmenter segmenter = script.segmenter();
    const auto emitted = push_frames(segmenter, script);
    ASSERT_EQ(emitted.size(), 1u);
    const std::uint64_t extended = c.extends ? 14 + c.gap : 14;
    EXPECT_EQ(segmenter.last_extended_frame(), extended);
    EXPECT_EQ(segmenter.last_speech_frame(), 14u);
    const SpeechSegment& segment = emitted[0].segment;
    EXPECT_EQ(segment.end_ms, 15u * 32);
    ASSERT_EQ(segment.samples.size(), extended * kFrame + VadSegmenter::kTailSamples);
    // The buffer (frames 0..36) is cut to the count, or padded with zeros when the tail reaches further.
    const std::vector<float> samples = script.samples();
    const std::size_t held = std::min<std::size_t>(37 * kFrame, segment.samples.size());
    EXPECT_TRUE(std::equal(segment.samples.begin(), segment.samples.begin() + held, samples.begin()));
    EXPECT_TRUE(std::all_of(segment.samples.begin() + held, segment.samples.end(), [](float s) { return s == 0; }));
  }
}

TEST(VadSegmenter, SegmentSampleCount) {
  struct Case {
    std::uint64_t start, last_speech, last_extended;
    std::size_t count;
  };
  const Case cases[] = {
      {0, 5, 5, 5 * 512 + 5632},
      {10, 12, 30, 20 * 512 + 5632},   // the later of the two frames counts
      {10, 30, 12, 20 * 512 + 5632},
      {10, 12, 3, 2 * 512 + 5632},
      {10, 5, 3, 5632},                // a negative span counts as none
  };
  for (const Case& c : cases) {
    EXPECT_EQ(segment_sample_count(c.start, c.last_speech, c.last_extended), c.count)
        << c.start << " " << c.last_speech << " " << c.last_extended;
  }
  EXPECT_EQ(fit_samples({1, 2, 3}, 2), (std::vector<float>{1, 2}));
  EXPECT_EQ(fit_samples({1, 2}, 4), (std::vector<float>{1, 2, 0, 0}));
}

TEST(VadSegmenter, NoiseFloorStep) {
  struct Case {
    float floor, rms, p, next;
  };
  const Case cases[] = {
      {0.002f, 0.0f, 0.0f, 0.0014f},         // quieter: 30 % of the way down
      {0.002f, 0.001f, 0.9f, 0.0017f},       // whatever the probability
      {0.0006f, 0.0f, 0.0f, 0.0005f},        // not below 0.0005
      {0.002f, 0.005f, 0.1f, 0.002015f},     // steady sound, not speech: 0.5 % of the way up
      {0.00999f, 0.02f, 0.0f, 0.01f},        // not above 0.01
      {0.002f, 0.005f, 0.3f, 0.002f},        // maybe speech: unchanged
      {0.002f, 0.01f, 0.0f, 0.002f},         // far louder than the floor: unchanged
  };
  for (const Case& c : cases) {
    EXPECT_NEAR(next_noise_floor(c.floor, c.rms, c.p), c.next, 1e-7f) << c.floor << " " << c.rms << " " << c.p;
  }
}

TEST(VadSegmenter, NoiseFloorRisesSlowlyAndFallsFast) {
  VadSegmenter segmenter = Script().segmenter();
  auto frame_at = [](float level) { return std::vector<float>(kFrame, level); };
  EXPECT_FLOAT_EQ(segmenter.noise_floor(), 0.002f);
  // Noise that keeps just under three times the floor pulls it up, never past 0.01.
  float floor = segmenter.noise_floor();
  for (int i = 0; i < 1500; ++i) {
    (void)segmenter.push(frame_at(2.9f * floor));
    EXPECT_LE(segmenter.noise_floor(), std::min(floor * 1.0095f + 1e-7f, 0.01f));
    floor = segmenter.noise_floor();
  }
  EXPECT_FLOAT_EQ(floor, 0.01f);
  // Silence brings it down by 30 % a frame, to 0.0005.
  for (int i = 0; i < 20; ++i) {
    (void)segmenter.push(frame_at(0.0f));
    EXPECT_NEAR(segmenter.noise_floor(), std::max(0.7f * floor, 0.0005f), 1e-7f);
    floor = segmenter.noise_floor();
  }
  EXPECT_FLOAT_EQ(floor, 0.0005f);
}

TEST(VadSegmenter, InsideAnUtteranceAQuietFrameIsSilenceWhateverTheModelSays) {
  struct Case {
    float level;  // of 30 frames at p = 0.8 after the speech
    bool ends;
  };
  // The silence before the speech has brought the floor down to 0.0005.
  for (const Case c : {Case{0.0009f, true}, Case{0.001f, false}, Case{0.1f, false}}) {
    SCOPED_TRACE(c.level);
    const Script script = Script().silence(5).speech(10).add(30, 0.8f, c.level);
    VadSegmenter segmenter = script.segmenter();
    const auto emitted = push_frames(segmenter, script);
    ASSERT_EQ(emitted.size(), c.ends ? 1u : 0u);
    if (c.ends) {
      EXPECT_EQ(emitted[0].frame, 14u + 22);
      EXPECT_EQ(emitted[0].segment.end_ms, 15u * 32);
    }
  }
}

TEST(VadSegmenter, ContinuousSpeechIsCutAfterAbout30Seconds) {
  struct Case {
    std::size_t silent_before;
    std::uint64_t start_frame, cut_frame;
  };
  // The cut comes with the frame that finds 937 frames (479,744 samples, the first whole-frame count of
  // at least 479,488) in the buffer.
  for (const Case c : {Case{0, 0, 937}, Case{20, 8, 945}}) {
    SCOPED_TRACE(c.silent_before);
    const std::size_t speech_frames = 1250 - c.silent_before;  // speech until 40 s
    const Script script = Script().silence(c.silent_before).speech(speech_frames).silence(40);
    VadSegmenter segmenter = script.segmenter();
    std::optional<std::size_t> reopened;
    const auto emitted = push_frames(segmenter, script, [&](std::size_t f, const VadSegmenter& s) {
      if (f > c.cut_frame && s.in_utterance() && !reopened) reopened = f;
    });
    ASSERT_EQ(emitted.size(), 2u);
    EXPECT_EQ(emitted[0].frame, c.cut_frame);
    EXPECT_EQ(emitted[0].segment.start_ms, c.start_frame * 32);
    EXPECT_EQ(emitted[0].segment.end_ms, (c.cut_frame + 1) * 32);
    // Sized like every segment: the tail runs past the last frame and is padded.
    EXPECT_EQ(emitted[0].segment.samples.size(), (c.cut_frame - c.start_frame) * kFrame + VadSegmenter::kTailSamples);
    // The next utterance opens only on its own third speech frame and starts right after the cut.
    EXPECT_EQ(reopened, c.cut_frame + 3);
    EXPECT_EQ(emitted[1].segment.start_ms, (c.cut_frame + 1) * 32);
    EXPECT_EQ(emitted[1].segment.end_ms, 1250u * 32);
  }
}

TEST(VadSegmenter, ChunkSizesDoNotChangeTheSegments) {
  Script script;
  script.silence(20).speech(12).add(3, 0.45f, 0.05f).silence(25).add(4, 0.7f, 0.2f).silence(3).speech(8).silence(30);
  const std::vector<float> samples = script.samples();
  VadSegmenter whole_frames = script.segmenter();
  const auto expected = push_in_chunks(whole_frames, samples, kFrame);
  ASSERT_EQ(expected.size(), 2u);
  for (const std::size_t chunk : {1u, 100u, 511u, 513u, 4096u}) {
    SCOPED_TRACE(chunk);
    VadSegmenter segmenter = script.segmenter();
    EXPECT_EQ(push_in_chunks(segmenter, samples, chunk), expected);
  }
}

TEST(VadSegmenter, TakingTheUtteranceEndsItWithoutASegment) {
  const Script script = Script().silence(4).speech(9);
  const std::vector<float> samples = script.samples();
  const auto frames = [&](std::size_t first, std::size_t count) {
    return std::span(samples).subspan(first * kFrame, count * kFrame);
  };
  VadSegmenter segmenter = script.segmenter();
  EXPECT_TRUE(segmenter.take_utterance().empty());  // nothing to take outside an utterance
  EXPECT_TRUE(segmenter.push(frames(0, 10)).empty());
  ASSERT_TRUE(segmenter.in_utterance());
  EXPECT_TRUE(std::ranges::equal(segmenter.take_utterance(), frames(0, 10)));
  EXPECT_FALSE(segmenter.in_utterance());
  EXPECT_TRUE(segmenter.utterance().empty());

  // Speech that goes on opens a new utterance on its own third frame, starting right after the cut.
  EXPECT_TRUE(segmenter.push(frames(10, 2)).empty());
  EXPECT_FALSE(segmenter.in_utterance());
  EXPECT_TRUE(segmenter.push(frames(12, 1)).empty());
  ASSERT_TRUE(segmenter.in_utterance());
  EXPECT_EQ(segmenter.start_frame(), 10u);
  EXPECT_TRUE(std::ranges::equal(segmenter.utterance(), frames(10, 3)));
}

}  // namespace
}  // namespace quillon
