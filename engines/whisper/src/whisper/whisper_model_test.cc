// The decoder on whisper.cpp with the generated random-weight micro model: its words are nonsense, so
// these tests assert behaviour (timing, locking, padding, loading), never text.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "audio_testing/wav_file.h"
#include "platform_testing/scoped_env.h"
#include "whisper/decode_backend.h"
#include "whisper_testing/test_fixtures.h"
#include "whisper/whisper_decoder.h"

namespace quillon {
namespace {

using ::testing::HasSubstr;

// Generates the micro model once for the whole suite, since that means running a Python script;
// the tests only read it. The folder and path are static because the suite's set-up and tear-down
// are static and run outside any test object.
class WhisperModelTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new test::TempDir();
    model_ = folder_->path() / "ggml-micro.bin";
    ASSERT_TRUE(test::make_micro_model(QUILLON_PYTHON, QUILLON_MICRO_GGML_SCRIPT, model_));
  }
  static void TearDownTestSuite() {
    // Runs after the last test, so the folder outlives every decoder loaded from `model_`.
    delete folder_;
    folder_ = nullptr;
  }

  // A failure is recorded with EXPECT and returned as null, because ASSERT cannot leave a function
  // that returns a value.
  static std::unique_ptr<DecodeBackend> open_backend() {
    Result<std::unique_ptr<DecodeBackend>> backend = open_whisper_backend(model_.string(), ContextOptions{});
    EXPECT_TRUE(backend) << backend.error();
    return backend ? std::move(*backend) : nullptr;
  }

  // The first `seconds` of the recording at 16000 samples a second, so speech(3) gives at most
  // 48000. The file is read once and each call gets its own copy. The minimum keeps `resize` from
  // padding a shorter recording with silence; a failed read gives an empty vector.
  static std::vector<float> speech(std::size_t seconds) {
    static const Result<std::vector<float>> jfk = test::read_speech_wav(QUILLON_JFK_WAV);
    EXPECT_TRUE(jfk) << jfk.error();
    std::vector<float> samples = jfk ? *jfk : std::vector<float>{};
    samples.resize(std::min(samples.size(), seconds * 16000));
    return samples;
  }

  static inline test::TempDir* folder_ = nullptr;
  static inline std::filesystem::path model_;
};

// Passes every call on to a real backend; notes the length of each decoded input and can hold a run
// until the test lets it go.
class ObservedBackend final : public DecodeBackend {
 public:
  explicit ObservedBackend(std::unique_ptr<DecodeBackend> inner) : inner_(std::move(inner)) {}

  // Written without a lock by the thread that decodes, so a test reads it only once its decodes
  // are over.
  std::vector<std::size_t> lengths;
  // A promise can be set only once, so a backend with `release` set can take a single run; a
  // second would throw.
  std::promise<void> entered;                // set when a held run starts
  std::shared_future<void> release;          // a run waits for it when valid

  int run(const DecodeRequest& request, std::span<const float> samples) override {
    lengths.push_back(samples.size());
    // A default-made future is not valid, so runs pass straight through unless a test sets
    // `release`. `entered` is set before the wait, which tells the test that the decode is now in
    // progress.
    if (release.valid()) {
      entered.set_value();
      release.wait();
    }
    return inner_->run(request, samples);
  }
  int segment_count() override { return inner_->segment_count(); }
  const char* segment_text(int s) override { return inner_->segment_text(s); }
  int token_count(int s) override { return inner_->token_count(s); }
  const char* token_text(int s, int t) override { return inner_->token_text(s, t); }
  WhisperTokenData token_data(int s, int t) override { return inner_->token_data(s, t); }

 private:
  std::unique_ptr<DecodeBackend> inner_;
};

TEST_F(WhisperModelTest, WordsOfSpeechStartAtTheOffset) {
  Result<std::shared_ptr<WhisperDecoder>> decoder = WhisperDecoder::load(model_.string());
  ASSERT_TRUE(decoder) << decoder.error();
  const std::vector<float> samples = speech(11);
  // The offset of 5000 ms is added to the times, so no word may start earlier even though the
  // samples begin at 0.
  const Result<std::vector<SttWord>> words = (*decoder)->transcribe(samples, std::nullopt, 5000);
  ASSERT_TRUE(words) << words.error();
  ASSERT_FALSE(words->empty());
  for (const SttWord& word : *words) {
    EXPECT_GE(word.start_ms, 5000u);
    EXPECT_GE(word.end_ms, word.start_ms);
    EXPECT_FALSE(word.text.empty());
    EXPECT_NE(word.text.front(), ' ');
    EXPECT_GE(word.confidence, 0.0f);
    EXPECT_LE(word.confidence, 1.0f);
  }
}

TEST_F(WhisperModelTest, TwoConcurrentDecodesBothComplete) {
  Result<std::shared_ptr<WhisperDecoder>> decoder = WhisperDecoder::load(model_.string());
  ASSERT_TRUE(decoder) << decoder.error();
  const std::vector<float> samples = speech(3);
  std::optional<Result<std::vector<SttWord>>> first;
  std::optional<Result<std::vector<SttWord>>> second;
  {
    // Both threads join at the end of this block, so the results are complete before they are read
    // below.
    std::jthread a([&] { first.emplace((*decoder)->transcribe(samples, std::nullopt, 0)); });
    std::jthread b([&] { second.emplace((*decoder)->transcribe(samples, std::nullopt, 0)); });
  }
  ASSERT_TRUE(first && *first) << (first ? first->error() : "no result");
  ASSERT_TRUE(second && *second) << (second ? second->error() : "no result");
  // Equal input must give equal words; a difference would mean that one decode disturbed the
  // other's state.
  EXPECT_EQ(first->value(), second->value());
}

TEST_F(WhisperModelTest, TextAndWarmingNeverWaitForARunningDecode) {
  auto observed = std::make_unique<ObservedBackend>(open_backend());
  // The reference stays good after the move below, since only the pointer changes hands and the
  // decoder keeps the object alive. `release` and `entered` are wired up before the decode thread
  // starts.
  ObservedBackend& backend = *observed;
  std::promise<void> release;
  backend.release = release.get_future().share();
  std::future<void> entered = backend.entered.get_future();
  WhisperDecoder decoder(std::move(observed), 2);

  const std::vector<float> samples = speech(2);
  std::optional<Result<std::vector<SttWord>>> words;
  std::jthread full([&] { words.emplace(decoder.transcribe(samples, std::nullopt, 0)); });
  // From here the full decode sits inside the backend until `release` is set. If either call below
  // waited for it, the test would hang, as this same thread sets `release` only afterwards.
  entered.wait();
  const Result<std::string> text = decoder.transcribe_text(samples, std::nullopt);
  ::testing::internal::CaptureStderr();
  decoder.warm();
  const std::string log = ::testing::internal::GetCapturedStderr();
  release.set_value();
  full.join();

  ASSERT_TRUE(text) << text.error();
  // Text asked for while the backend is busy is an empty success, not an error.
  EXPECT_EQ(*text, "");
  EXPECT_THAT(log, HasSubstr("decoder warmed in "));
  EXPECT_EQ(backend.lengths.size(), 1u);  // neither ran a decode
  ASSERT_TRUE(words && *words) << (words ? words->error() : "no result");
}

TEST_F(WhisperModelTest, ShortInputIsDecodedAsOneSecond) {
  auto observed = std::make_unique<ObservedBackend>(open_backend());
  ObservedBackend& backend = *observed;
  WhisperDecoder decoder(std::move(observed), 2);
  const std::vector<float> samples = speech(2);
  // One second is 16000 samples: 0 and 15999 are padded up to it, while 16001 is already longer
  // and passes unchanged.
  const std::size_t lengths[] = {0, 15999, 16001};
  for (const std::size_t length : lengths) {
    const std::span<const float> input(samples.data(), length);
    const Result<std::vector<SttWord>> words = decoder.transcribe(input, std::nullopt, 0);
    EXPECT_TRUE(words) << length << ": " << words.error();
    const Result<std::string> text = decoder.transcribe_text(input, std::nullopt);
    EXPECT_TRUE(text) << length << ": " << text.error();
  }
  // Two entries for each length, one from `transcribe` and one from `transcribe_text`, which does
  // decode when the backend is free.
  EXPECT_EQ(backend.lengths, (std::vector<std::size_t>{16000, 16000, 16000, 16000, 16001, 16001}));
}

TEST_F(WhisperModelTest, LoadLogsItsSettings) {
  struct Case {
    std::optional<std::string> no_gpu;
    bool use_gpu;
  };
  // Setting the variable is what turns the GPU off, whatever its value: even "" and "0" do so.
  const Case cases[] = {{std::nullopt, true}, {"", false}, {"0", false}};
  // Worked out with the decoder's own functions, so the expected line holds on a machine with any
  // number of processors.
  const std::string threads = std::to_string(decode_thread_count(online_processor_count()));
  for (const Case& c : cases) {
    test::ScopedEnv env("QUILLON_NO_GPU", c.no_gpu);
    ::testing::internal::CaptureStderr();
    Result<std::shared_ptr<WhisperDecoder>> decoder = WhisperDecoder::load(model_.string());
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(decoder) << decoder.error();
    EXPECT_THAT(log, HasSubstr(std::string("decoder loaded: use_gpu=") + (c.use_gpu ? "true" : "false") +
                               " flash_attn=true threads=" + threads + "\n"));
  }
}

TEST_F(WhisperModelTest, LoadRefusesWhatIsNoModel) {
  const std::filesystem::path text_file = folder_->path() / "notes.bin";
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // load.
  std::ofstream(text_file) << "not a model\n";
  // The explicit length 2 keeps the NUL; without it the literal would end there and add nothing.
  // Cut at its NUL this path names the real model, so it must be refused before it is passed on as
  // a C string. The reported index is the length of the model's path, where the NUL stands.
  const std::string with_nul = model_.string() + std::string("\0x", 2);
  const std::pair<std::string, std::string> cases[] = {
      {text_file.string(), "Failed to create a new whisper context."},
      {(folder_->path() / "missing.bin").string(), "Failed to create a new whisper context."},
      {folder_->path().string(), "Failed to create a new whisper context."},
      {with_nul, "A null byte was detected in a user-provided string. Index: " + std::to_string(model_.string().size())},
  };
  for (const auto& [path, error] : cases) {
    const Result<std::shared_ptr<WhisperDecoder>> decoder = WhisperDecoder::load(path);
    ASSERT_FALSE(decoder) << path;
    EXPECT_EQ(decoder.error(), error);
  }
}

}  // namespace
}  // namespace quillon
