/*
 * Runs the real voice-activity model from its bytes up to finished speech segments. The loading
 * tests compare the built-in bytes with the model file, feed the loader unusable input and watch a
 * child process for side effects. The stream tests push audio through a segmenter whose
 * probability source records each score, so they can check both the segments and the scores behind
 * them. The stream tests share one loaded model, while each segmenter gets a recurrent state of
 * its own.
 */
#include "vad/silero_vad.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio_testing/wav_file.h"
#include "net_testing/outbound_observer.h"
#include "vad/vad_segmenter.h"

namespace quillon {
namespace {

// A file that cannot be opened gives an empty vector and no error, so a caller that depends on the
// content has to check for that.
std::vector<std::byte> file_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> chars{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<std::byte> bytes(chars.size());
  std::memcpy(bytes.data(), chars.data(), chars.size());
  return bytes;
}

std::shared_ptr<const SileroModel> built_in_model() {
  auto model = SileroModel::shared();
  // ASSERT macros return without a value and cannot be used in a function that returns one, so the
  // failure is recorded here and null is returned.
  if (!model) ADD_FAILURE() << model.error();
  return model ? *model : nullptr;
}

// The Silero scores of every frame, beside the segmenter that asked for them.
class RecordingProbability final : public SpeechProbability {
 public:
  RecordingProbability(std::shared_ptr<const SileroModel> model, std::vector<float>& scores)
      : vad_(std::move(model)), scores_(scores) {}
  // Passes the score on unchanged, so the segmenter decides on exactly the numbers that are
  // recorded.
  float score(std::span<const float, kFrameSamples> frame) override {
    scores_.push_back(vad_.score(frame));
    return scores_.back();
  }

 private:
  SileroVad vad_;
  // Borrowed: the vector must outlive the segmenter that owns this object.
  std::vector<float>& scores_;
};

struct Segmented {
  std::vector<SpeechSegment> segments;
  std::vector<float> scores;
};

// Frames are 512 samples and pushes at most 160, so a frame spans several pushes and many pushes
// complete none. Only push is called, with nothing to mark the end of the stream, so an utterance
// counts only if push has returned it by the last chunk.
Segmented segment_with_silero(const std::vector<float>& samples) {
  Segmented out;
  VadSegmenter segmenter(std::make_unique<RecordingProbability>(built_in_model(), out.scores), 700);
  // 10 ms at a time, as the capture ring hands it over.
  for (std::size_t at = 0; at < samples.size(); at += 160) {
    // The last chunk is shorter when the length is not a multiple of 160.
    const std::size_t n = std::min<std::size_t>(160, samples.size() - at);
    for (auto& segment : segmenter.push(std::span(samples).subspan(at, n))) out.segments.push_back(std::move(segment));
  }
  return out;
}

std::vector<float> jfk_then_silence() {
  auto jfk = test::read_speech_wav(QUILLON_JFK_WAV);
  if (!jfk) {
    ADD_FAILURE() << jfk.error();
    return {};
  }
  std::vector<float> samples = std::move(*jfk);
  // Two seconds of zeros, 32000 samples, follow the speech so that the last utterance can end
  // within the stream: segment_with_silero makes no closing call that would end it.
  samples.resize(samples.size() + 2 * 16000, 0.0f);
  return samples;
}

TEST(SileroModel, TheBuiltInModelIsTheV5FileLoadedOnce) {
  const std::vector<std::byte> file = file_bytes(QUILLON_SILERO_VAD_MODEL);
  // Guards the comparison below, as two empty sequences would also be equal.
  ASSERT_FALSE(file.empty());
  EXPECT_TRUE(std::ranges::equal(silero_model_bytes(), file));
  const auto first = built_in_model();
  ASSERT_NE(first, nullptr);
  // Compares addresses, so a second load would fail here even with identical bytes.
  EXPECT_EQ(built_in_model(), first);
}

// The cases stop at different points in the loader: empty input before ONNX Runtime is called,
// text and the truncated file when the session is created, and the v4 model only at the comparison
// of input and output names.
TEST(SileroModel, WhatIsNotASileroV5ModelIsAnError) {
  const std::vector<std::byte> v5 = file_bytes(QUILLON_SILERO_VAD_MODEL);
  const std::string text = "not a model";
  struct Case {
    const char* name;
    std::vector<std::byte> bytes;
    const char* error_start;
  };
  const Case cases[] = {
      {"empty", {}, "vad: the Silero model is empty"},
      {"text", {reinterpret_cast<const std::byte*>(text.data()), reinterpret_cast<const std::byte*>(text.data() + text.size())},
       "vad: cannot load the Silero model: "},
      {"half a model", {v5.begin(), v5.begin() + static_cast<std::ptrdiff_t>(v5.size() / 2)}, "vad: cannot load the Silero model: "},
      {"the v4 model", file_bytes(QUILLON_SILERO_LEGACY_MODEL), "vad: not a Silero v5 model"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto model = SileroModel::load(c.bytes);
    ASSERT_FALSE(model);
    // rfind with position 0 tests for a prefix. Only the start is compared because a load error
    // goes on with the runtime's own message.
    EXPECT_EQ(model.error().rfind(c.error_start, 0), 0u) << model.error();
  }
}

// Loading the model makes no connection, looks up no name and writes nothing into the home folder.
// ONNX Runtime's telemetry, left on, writes its device identifier there as it starts and sends its
// first events to Microsoft's collector some ten seconds later.
TEST(SileroModel, LoadingReachesNothingOutside) {
  // GoogleTest leaves out tests with the DISABLED_ prefix in a normal run, so the load happens in
  // the observed child.
  const test::ObservedRun run = test::run_observed("SileroModelObserved.DISABLED_Load");
  // The load is asserted in the child, so a failed one shows up as a nonzero exit code and cannot
  // pass for a quiet run.
  EXPECT_TRUE(run.child.exited_with(0)) << run.child.stderr_text;
  EXPECT_TRUE(run.outbound.empty()) << ::testing::PrintToString(run.outbound);
  EXPECT_TRUE(run.written_under_home.empty()) << ::testing::PrintToString(run.written_under_home);
}

// Run by LoadingReachesNothingOutside in a child process it observes.
TEST(SileroModelObserved, DISABLED_Load) {
  ASSERT_TRUE(SileroModel::load(silero_model_bytes()).ok());
}

TEST(SileroVad, JfkGivesThreeUtterances) {
  const Segmented result = segment_with_silero(jfk_then_silence());
  struct Expected {
    std::uint64_t start_ms, end_ms;
  };
  // With the 300 ms tolerance the first utterance may end by 2500 and the second start from 2600,
  // so the accepted ranges of neighbours never overlap.
  const Expected expected[] = {{0, 2200}, {2900, 4300}, {5000, 10500}};
  // Must stop the test on a mismatch, because the loop indexes the segments by the expected count.
  ASSERT_EQ(result.segments.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(i);
    const SpeechSegment& segment = result.segments[i];
    // The conversion to double comes before the subtraction, since unsigned times would wrap when
    // the actual value is below the expected one.
    EXPECT_NEAR(static_cast<double>(segment.start_ms), static_cast<double>(expected[i].start_ms), 300.0);
    EXPECT_NEAR(static_cast<double>(segment.end_ms), static_cast<double>(expected[i].end_ms), 300.0);
  }
  // The model hears the speech clearly.
  EXPECT_GT(*std::max_element(result.scores.begin(), result.scores.end()), 0.9f);
}

TEST(SileroVad, SilenceGivesNothing) {
  const Segmented result = segment_with_silero(std::vector<float>(10 * 16000, 0.0f));
  EXPECT_TRUE(result.segments.empty());
  // Integer division: 160000 / 512 is 312, and the 256 samples left over never fill a frame and
  // get no score.
  ASSERT_EQ(result.scores.size(), 10u * 16000 / 512);
  for (const float p : result.scores) ASSERT_LT(p, 0.02f);
}

// Recurrent state leaking between the streams would change the scores, so both runs must equal the
// single-threaded one exactly, with no tolerance.
TEST(SileroVad, SegmentersOnTwoThreadsShareTheModel) {
  const std::vector<float> samples = jfk_then_silence();
  const Segmented alone = segment_with_silero(samples);
  ASSERT_EQ(alone.segments.size(), 3u);
  Segmented together[2];
  {
    // Each thread writes only its own element, and both jthreads join at the closing brace, before
    // the results are read.
    std::jthread first([&] { together[0] = segment_with_silero(samples); });
    std::jthread second([&] { together[1] = segment_with_silero(samples); });
  }
  for (const Segmented& result : together) {
    EXPECT_EQ(result.scores, alone.scores);
    EXPECT_EQ(result.segments, alone.segments);
  }
}

}  // namespace
}  // namespace quillon
