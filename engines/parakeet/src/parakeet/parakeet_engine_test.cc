/*
 * Tests ParakeetEngine at two levels. Scripted networks with a tiny vocabulary control when a
 * decode blocks or throws, which shows how final and live decodes share the engine's lock. A stub
 * model set, generated by a Python script and run on ONNX Runtime, covers loading, decoding,
 * padding, logging and load errors; its fixture builds the set once and its tests share it. The
 * last two tests work as a pair: the first serves the stub files from a local hub and starts the
 * second in a child process, whose connections and home folder it then checks.
 */
#include "parakeet/parakeet_engine.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "config/environment.h"
#include "models_testing/model_test_support.h"
#include "net_testing/outbound_observer.h"
#include "parakeet/onnx_network.h"
#include "parakeet/parakeet_model_files.h"
#include "parakeet_testing/scripted_networks.h"
#include "platform_testing/scoped_env.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using ::testing::ContainsRegex;
using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using ::testing::Not;
using ::testing::StartsWith;

// Seven pieces, with the last index, 6, as the blank. A leading space marks the start of a word,
// so pieces 0 and 1 spell one word and piece 2 would begin another. A scripted model that emits
// tokens needs seven token logits to match.
ParakeetVocab small_vocab() { return {{" hel", "lo", " world", "<unk>", "", " ", "<blk>"}, 6}; }

// The final decode is held inside the preprocessor on its own thread while the main thread asks
// for live text. Live text must come back at once as an empty success. If it waited for the
// running decode, the test would hang, because the latch is released only after the live call
// returns.
TEST(ParakeetEngine, LiveTextDoesNotWaitForARunningDecode) {
  std::latch entered(1), release(1);
  test::ScriptedModel model;
  model.token_logits = 7;
  model.steps = {{0, 1}, {1, 1}};
  // The capture copies the scripted preprocessor before the assignment replaces it, so the wrapper
  // can still hand the work on once it is released.
  model.preprocessor = [&, inner = model.preprocessor](const auto& in, auto& out) {
    entered.count_down();
    release.wait();
    return inner(in, out);
  };
  ParakeetEngine engine(small_vocab(), model.networks());

  Result<std::vector<SttWord>> final_words = make_error(std::string("not run"));
  std::jthread final_decode([&] { final_words = engine.transcribe(std::vector<float>(16000), std::nullopt, 0); });
  // Without this wait the live call could reach the engine before the final decode has begun, and
  // the two would not overlap.
  entered.wait();
  const auto text = engine.transcribe_text(std::vector<float>(16000), std::nullopt);
  // Has to come before the join: the decode thread is blocked on this latch and could not finish
  // otherwise.
  release.count_down();
  // The thread writes final_words, so it must have ended before the result is read.
  final_decode.join();

  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "");
  ASSERT_TRUE(final_words.ok()) << final_words.error();
  // Pieces 0 and 1 join to " hello", which loses its leading space as a word. Two steps of one 80
  // ms frame each put its end at 160 ms.
  EXPECT_EQ(*final_words, (std::vector<SttWord>{{"hello", 0, 160, 1.0f}}));
}

// An exception that escapes a final decode leaves the lock poisoned. From then on live text still
// answers with an empty success, while another final decode ends the process instead of returning
// an error.
TEST(ParakeetEngine, APoisonedLockStopsFinalDecodesButNotLiveText) {
  test::ScriptedModel model;
  // Throws rather than returning an error Status, so the exception passes out through transcribe
  // in the middle of a decode.
  model.preprocessor = [](const auto&, auto&) -> Status { throw std::runtime_error("decode died"); };
  ParakeetEngine engine(small_vocab(), model.networks());
  EXPECT_THROW((void)engine.transcribe(std::vector<float>(16000), std::nullopt, 0), std::runtime_error);

  const auto text = engine.transcribe_text(std::vector<float>(16000), std::nullopt);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, "");
  // The death test runs the call in a child process, so the exit does not take the test program
  // with it. Both the exit code and the message on stderr have to match.
  EXPECT_EXIT((void)engine.transcribe(std::vector<float>(16000), std::nullopt, 0), ::testing::ExitedWithCode(101),
              "parakeet inner lock");
}

TEST(ParakeetEngine, ConstantOperationsOfALocalEngine) {
  test::ScriptedModel model;
  ParakeetEngine engine(small_vocab(), model.networks());
  EXPECT_TRUE(engine.is_local());
  EXPECT_EQ(engine.take_fallback_notice(), std::nullopt);
  // Called before the check below, which shows that probing sent no audio to the networks.
  engine.probe();
  EXPECT_TRUE(model.sample_counts.empty());
}

// The stub model set (real tensor names, random weights, nine vocabulary entries) on ONNX Runtime,
// generated once for these tests.
class ParakeetStub : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. The script writes into its working directory,
  // hence the cd, and a failure of either command gives a non-zero status. The directory is stored
  // before the script runs, so teardown can delete it even when generation fails.
  static void SetUpTestSuite() {
    dir_ = new test::TempDir();
    const std::string command = "cd '" + dir_->path().string() + "' && " + QUILLON_PYTHON + " " +
                                QUILLON_PARAKEET_STUB_SCRIPT + " >/dev/null";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  static const fs::path& stub_dir() { return dir_->path(); }

  // Gives null after recording a failure, since a fatal assertion cannot be used in a function
  // that returns a value. Callers have to assert that the engine is not null before they use it.
  static std::shared_ptr<ParakeetEngine> load_stub() {
    auto engine = ParakeetEngine::load(stub_dir());
    if (!engine) ADD_FAILURE() << engine.error().text();
    return engine ? *engine : nullptr;
  }

  // Two seconds of a gliding tone with some noise: the stub emits words for it.
  static std::vector<float> tone() {
    std::vector<float> samples(32000);
    // A fixed seed makes the samples identical on every run; the unsigned arithmetic simply wraps
    // at 32 bits.
    std::uint32_t noise = 1;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      noise = noise * 1664525u + 1013904223u;
      const double t = static_cast<double>(i) / 16000.0;
      // The phase (200 + 300t)t has the slope 200 + 600t, so the pitch glides from 200 Hz to 1400
      // Hz over the two seconds. The upper 24 bits of the noise, divided by 2^24, give a value
      // from 0 to just under 1; centred and scaled it adds at most 0.05 either way, which keeps
      // every sample within about 0.45 of zero.
      samples[i] = static_cast<float>(0.4 * std::sin(2 * M_PI * (200 + 300 * t) * t) +
                                      0.1 * (static_cast<double>(noise >> 8) / (1 << 24) - 0.5));
    }
    return samples;
  }

 private:
  // Static because suite setup and teardown are static and each test gets a fixture object of its
  // own. The suite owns the directory from SetUpTestSuite to TearDownTestSuite.
  static test::TempDir* dir_;
};
test::TempDir* ParakeetStub::dir_ = nullptr;

TEST_F(ParakeetStub, LoadsAndLogsItsVocabulary) {
  ::testing::internal::CaptureStderr();
  const auto engine = load_stub();
  // Taken before the assertion, so that a failed load does not leave the capture running;
  // googletest allows only one stderr capture at a time.
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(engine, nullptr);
  EXPECT_THAT(log, ContainsRegex("parakeet loaded in [0-9.]+(s|ms|µs|ns) \\(vocab 9, blank 8\\)\n"));
  EXPECT_EQ(engine->vocab().pieces.size(), 9u);
  EXPECT_EQ(engine->vocab().pieces[0], " hello");
}

TEST_F(ParakeetStub, SameSamplesGiveTheSameWords) {
  const auto engine = load_stub();
  ASSERT_NE(engine, nullptr);
  const std::vector<float> samples = tone();
  const auto first = engine->transcribe(samples, std::nullopt, 0);
  // The second run differs only in its prompt, so equal words show both that decoding is
  // repeatable and that the prompt has no effect.
  const auto second = engine->transcribe(samples, std::string("a prompt the engine ignores"), 0);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_FALSE(first->empty());
  EXPECT_EQ(*first, *second);
  for (const SttWord& word : *first) {
    EXPECT_THAT(word.text, MatchesRegex("[a-z]+"));
    EXPECT_LT(word.start_ms, word.end_ms);
    // The stub's preprocessor gives a frame per 160 samples, 198 for these, each read as 80 ms.
    EXPECT_LE(word.end_ms, 198u * 80u);
    EXPECT_GT(word.confidence, 0.0f);
    EXPECT_LE(word.confidence, 1.0f);
  }
  // Words move with the offset and the live text is the same words.
  const auto later = engine->transcribe(samples, std::nullopt, 5000);
  ASSERT_TRUE(later.ok());
  // Equal sizes come first, since the next line reads the front of both lists.
  ASSERT_EQ(later->size(), first->size());
  EXPECT_EQ(later->front().start_ms, first->front().start_ms + 5000);
  std::string joined;
  for (const SttWord& word : *first) joined += (joined.empty() ? "" : " ") + word.text;
  const auto text = engine->transcribe_text(samples, std::nullopt);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, joined);
}

// The real networks behind a recorder: what the preprocessor is sent.
class RecordingNetwork final : public ParakeetNetwork {
 public:
  // Keeps a reference to the caller's vector, which must outlive the network. The test declares
  // its vector before the engine for that reason.
  RecordingNetwork(std::unique_ptr<ParakeetNetwork> inner, std::vector<std::int64_t>& sample_counts)
      : inner_(std::move(inner)), sample_counts_(sample_counts) {}
  Status run(std::span<const NamedInput> inputs, std::span<const char* const> output_names,
             std::span<Tensor> outputs) override {
    // Records the second dimension of the first input, which is the sample count for the
    // preprocessor. The wrapper therefore fits only a network whose first input has at least two
    // dimensions.
    sample_counts_.push_back(inputs[0].value.shape[1]);
    return inner_->run(inputs, output_names, outputs);
  }

 private:
  std::unique_ptr<ParakeetNetwork> inner_;
  std::vector<std::int64_t>& sample_counts_;
};

// An empty recording is decoded as 3200 zero samples, 0.2 s at 16 kHz. The words must equal those
// of an explicit buffer of that length, and the recorder shows that the preprocessor got 3200
// samples both times.
TEST_F(ParakeetStub, ZeroSamplesRunAs3200) {
  std::vector<std::int64_t> sample_counts;
  auto preprocessor = load_onnx_network(stub_dir() / kParakeetPreprocessorFile, 1);
  auto encoder = load_onnx_network(stub_dir() / kParakeetEncoderFile, 1);
  auto joint = load_onnx_network(stub_dir() / kParakeetDecoderJointFile, 1);
  auto vocab = parse_parakeet_vocab(stub_dir() / kParakeetVocabFile);
  // All four results are checked before any is dereferenced below.
  ASSERT_TRUE(preprocessor.ok() && encoder.ok() && joint.ok() && vocab.ok());
  ParakeetEngine engine(*vocab, {std::make_unique<RecordingNetwork>(std::move(*preprocessor), sample_counts),
                                 std::move(*encoder), std::move(*joint)});

  const auto none = engine.transcribe({}, std::nullopt, 0);
  const auto zeros = engine.transcribe(std::vector<float>(3200, 0.0f), std::nullopt, 0);
  ASSERT_TRUE(none.ok()) << none.error();
  ASSERT_TRUE(zeros.ok()) << zeros.error();
  EXPECT_EQ(*none, *zeros);
  EXPECT_EQ(sample_counts, (std::vector<std::int64_t>{3200, 3200}));
}

TEST_F(ParakeetStub, WarmDecodesASecondOfSilenceAndLogs) {
  const auto engine = load_stub();
  ASSERT_NE(engine, nullptr);
  ::testing::internal::CaptureStderr();
  // The capture starts after the load, so the loading line stays out of it and the pattern can
  // match the whole output.
  engine->warm();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              MatchesRegex("parakeet warmed in [0-9.]+(s|ms|µs|ns)\n"));
}

TEST_F(ParakeetStub, CoreMlIsOnlyLogged) {
  // Set before the load, because the request is made through the environment. The load must still
  // succeed and mention the CPU fallback only in its log.
  test::ScopedEnv coreml("QUILLON_PARAKEET_COREML", "");
  ::testing::internal::CaptureStderr();
  const auto engine = load_stub();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_NE(engine, nullptr);
  EXPECT_THAT(log, HasSubstr("parakeet: CoreML EP requested for the encoder, but this build has no CoreML EP "
                             "(CPU is used)\n"));
}

// Each case gets a fresh directory with three of the four files. A missing network is reported
// with the "ort: " prefix, a missing vocabulary as a model error with the system's message.
TEST_F(ParakeetStub, MissingFilesFailTheLoad) {
  const struct {
    const char* missing;
    std::string prefix;
  } cases[] = {
      {kParakeetPreprocessorFile, "ort: "},
      {kParakeetEncoderFile, "ort: "},
      {kParakeetDecoderJointFile, "ort: "},
      {kParakeetVocabFile, "model: io: No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.missing);
    test::TempDir dir;
    for (const char* file :
         {kParakeetPreprocessorFile, kParakeetEncoderFile, kParakeetDecoderJointFile, kParakeetVocabFile}) {
      // Converting one side to std::string compares the names themselves; two plain character
      // pointers would be compared by address.
      if (std::string(file) != c.missing) fs::copy_file(stub_dir() / file, dir.path() / file);
    }
    ::testing::internal::CaptureStderr();
    const auto engine = ParakeetEngine::load(dir.path());
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(engine.ok());
    EXPECT_THAT(engine.error().text(), StartsWith(c.prefix));
    // Network errors also have to say which file was missing; the vocabulary case is checked by
    // its prefix alone.
    if (c.prefix == "ort: ") {
      EXPECT_THAT(engine.error().text(), HasSubstr(c.missing));
    }
    EXPECT_THAT(log, Not(HasSubstr("parakeet loaded")));
  }
}

// The sentence stub decodes its short sentence from audio under --long-from seconds and its long one
// from the rest, whatever the samples hold.
TEST(ParakeetSentenceStub, TheAudioLengthAloneChoosesTheSentence) {
  // Uses its own directory, because --sentences produces a different model set from the one the
  // fixture shares.
  test::TempDir dir;
  const std::string command = "cd '" + dir.path().string() + "' && " + QUILLON_PYTHON + " " +
                              QUILLON_PARAKEET_STUB_SCRIPT +
                              " --sentences 'quill new paragraph' 'hello world this is a test' >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  auto engine = ParakeetEngine::load(dir.path());
  ASSERT_TRUE(engine.ok()) << engine.error().text();

  // The cases lie on both sides of the default limit of 2.5 s, which is 40,000 samples at 16 kHz.
  // 39,840 samples still give the short sentence and exactly 40,000 give the long one. Noise,
  // silence and NaN samples show that the content plays no part.
  const struct {
    std::size_t samples;
    float scale;  // of the noise; NaN makes every sample NaN
    const char* text;
  } cases[] = {
      {16000, 0.3f, "quill new paragraph"},
      {16000, NAN, "quill new paragraph"},
      {39840, 0.3f, "quill new paragraph"},  // one frame short of 2.5 s
      {40000, 0.0f, "hello world this is a test"},
      {64000, 0.3f, "hello world this is a test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.samples);
    std::vector<float> samples(c.samples);
    std::uint32_t noise = 1;
    for (float& sample : samples) {
      noise = noise * 1664525u + 1013904223u;
      // The bracket lies between -0.5 and 0.5, so a scale of 0.3 gives noise within 0.15 of zero
      // and a scale of 0 gives silence.
      sample = c.scale * (static_cast<float>(noise >> 8) / (1 << 24) - 0.5f);
    }
    const auto words = (*engine)->transcribe(samples, std::nullopt, 0);
    ASSERT_TRUE(words.ok()) << words.error();
    std::string text;
    for (std::size_t i = 0; i < words->size(); ++i) {
      text += (i == 0 ? "" : " ") + (*words)[i].text;
      // The third word, for example, starts at 2 * 80 = 160 ms.
      EXPECT_EQ((*words)[i].start_ms, i * 80);  // a word per frame
    }
    EXPECT_EQ(text, c.text);
  }
}

}  // namespace
}  // namespace quillon

namespace quillon {
namespace {

// Bringing the model in from a hub and loading it connects to that hub alone, looks up no name and
// writes nothing into the home folder. ONNX Runtime's telemetry, left on, writes its device identifier
// there as it starts and sends its first events to Microsoft's collector some ten seconds later.
TEST_F(ParakeetStub, LoadingReachesNothingButTheHub) {
  test::TestHttpServer hub;
  for (const ParakeetModelFile& entry : parakeet_model_files()) {
    // Served under the paths the downloader asks for, so the child brings in the stub files as if
    // they were the published model.
    hub.set("/" + std::string(kParakeetRepository) + "/resolve/main/" + std::string(entry.file),
            {200, test::read_text(stub_dir() / entry.file)});
  }
  test::TempDir models;
  // The child runs just the disabled test below. The two variables point it at the local hub and
  // at an empty model directory, so all four files have to be downloaded.
  const test::ObservedRun run = test::run_observed(
      "ParakeetObserved.DISABLED_DownloadAndLoad",
      {{"QUILLON_MODEL_HUB", hub.origin()}, {"QUILLON_MODEL_DIR", models.path().string()}});
  EXPECT_TRUE(run.child.exited_with(0)) << run.child.stderr_text;
  // One request for each file. This also proves that the child did connect, since the loop below
  // would pass on an empty list.
  EXPECT_EQ(hub.requests(), 4);
  // Observed connections carry no scheme, so it is cut from the hub's origin before comparing.
  const std::string hub_address = "connect " + hub.origin().substr(std::string("http://").size());
  for (const std::string& line : run.outbound) EXPECT_EQ(line, hub_address);
  EXPECT_TRUE(run.written_under_home.empty()) << ::testing::PrintToString(run.written_under_home);
}

// Run by LoadingReachesNothingButTheHub in a child process it observes.
TEST(ParakeetObserved, DISABLED_DownloadAndLoad) {
  const auto folder = download_parakeet_model(kParakeetModelName, env_text("QUILLON_MODEL_DIR").value(), {});
  ASSERT_TRUE(folder.ok()) << folder.error().text();
  const auto engine = ParakeetEngine::load(*folder);
  ASSERT_TRUE(engine.ok()) << engine.error().text();
}

}  // namespace
}  // namespace quillon
