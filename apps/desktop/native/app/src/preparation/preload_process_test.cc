// The program itself preparing its engines at start-up from a local model hub: the generated stub
// Parakeet set, or the random-weight micro Whisper model standing in for tiny.en and base.en.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "models/model_lock.h"
#include "net_testing/test_http_server.h"
#include "parakeet/parakeet_model_files.h"
#include "platform_testing/scoped_env.h"
#include "app_testing/quillon_process.h"
#include "platform_testing/test_support.h"
#include "whisper/whisper_model_files.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// The path a model file is requested under, for example
// "/<repository>/resolve/main/ggml-tiny.en.bin"; it must equal the path the program asks for, or
// the hub has no answer set for it.
std::string hub_path(std::string_view repository, std::string_view file) {
  return "/" + std::string(repository) + "/resolve/main/" + std::string(file);
}

// The program with temporary XDG folders and the hub; its models land in models().
struct StartedProgram {
  std::filesystem::path models() const { return home.path() / "data/quillon/models"; }
  // Call this once the hub's answers are set, since the program may begin downloading as soon as
  // it runs. The XDG folders keep its data, cache and settings inside `home`.
  void start(std::vector<std::string> env) {
    env.push_back("XDG_DATA_HOME=" + (home.path() / "data").string());
    env.push_back("XDG_CACHE_HOME=" + (home.path() / "cache").string());
    env.push_back("XDG_CONFIG_HOME=" + (home.path() / "config").string());
    env.push_back("QUILLON_MODEL_HUB=" + hub.origin());
    run.emplace(test::start_quillon(home.path(), env));
  }
  // `run` is empty until start(), so the log can be read only after it.
  std::string log() const { return test::read_file(run->log); }
  // The line holding `text` comes after the one holding `before`.
  bool in_order(const std::string& before, const std::string& text) const {
    // The search for `text` begins at the first `before`, so an earlier occurrence of `text` does
    // not count.
    const std::string all = log();
    const std::size_t first = all.find(before);
    return first != std::string::npos && all.find(text, first) != std::string::npos;
  }

  // Members are destroyed in reverse order, so `run` goes before the hub and the folder its
  // process uses.
  TempDir home;
  test::TestHttpServer hub;
  std::optional<test::ProcessRun> run;
};

TEST(QuillonPreload, DownloadsLoadsAndWarmsTheStubParakeetSetAndPinsIt) {
  TempDir stub;
  // The script writes into the current folder, hence the `cd`; its output is silenced and only the
  // exit status is checked.
  const std::string make = "cd '" + stub.path().string() + "' && " + QUILLON_PYTHON + " " +
                           QUILLON_PARAKEET_STUB_SCRIPT + " >/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  StartedProgram program;
  for (const ParakeetModelFile& file : parakeet_model_files())
    program.hub.set(hub_path(kParakeetRepository, file.file),
                    {.status = 200, .body = test::read_file(stub.path() / file.file)});
  program.start({});

  // "decoder ready in " is the last step checked, so once it appears the earlier log lines and the
  // lock file can be read without further waiting.
  ASSERT_TRUE(test::await_text_in_file(program.run->log, "decoder ready in ", 120s)) << program.log();
  for (const ParakeetModelFile& file : parakeet_model_files())
    EXPECT_NE(program.log().find("downloading parakeet-tdt-0.6b-v2/" + std::string(file.file)), std::string::npos);
  EXPECT_TRUE(program.in_order("(vocab 9, blank 8)", "model loaded in ")) << program.log();
  EXPECT_TRUE(program.in_order("model loaded in ", "parakeet warmed in ")) << program.log();
  EXPECT_TRUE(program.in_order("parakeet warmed in ", "decoder ready in ")) << program.log();
  const LockFile lock = load_lock_file(program.models() / "parakeet.lock.json");
  EXPECT_EQ(lock.sha256.size(), 4u);
  EXPECT_EQ(lock.sha256.count("parakeet-tdt-0.6b-v2/vocab.txt"), 1u);
  // Four files and four requests: each was fetched once, with no retry or second download.
  EXPECT_EQ(program.hub.request_log().size(), 4u);

  ::kill(program.run->pid, SIGTERM);
  EXPECT_EQ(test::wait_status(*program.run), 0) << program.log();
}

TEST(QuillonPreload, AChosenWhisperModelIsFetchedLoadedAndWarmedThenBaseEnForPartials) {
  TempDir micro;
  const std::filesystem::path model = micro.path() / "micro.bin";
  const std::string make = std::string(QUILLON_PYTHON) + " " + QUILLON_MICRO_GGML_SCRIPT + " " + model.string() +
                           " >/dev/null";
  ASSERT_EQ(std::system(make.c_str()), 0) << make;
  StartedProgram program;
  // Both names serve the same micro model, so the downloads and the lock entries are told apart by
  // file name alone.
  for (const char* file : {"ggml-tiny.en.bin", "ggml-base.en.bin"})
    program.hub.set(hub_path(kWhisperRepository, file), {.status = 200, .body = test::read_file(model)});
  // "tiny.en" is neither a Parakeet nor a cloud label, which is what leads the preload on to
  // base.en.
  program.start({"QUILLON_MODEL=tiny.en"});

  ASSERT_TRUE(test::await_text_in_file(program.run->log, "partials decoder (base.en) preloaded", 120s))
      << program.log();
  EXPECT_TRUE(program.in_order("downloading tiny.en", "decoder warmed in ")) << program.log();
  EXPECT_TRUE(program.in_order("decoder ready in ", "downloading base.en")) << program.log();
  // tiny.en logs "decoder warmed in " too, but before this download starts, so the match has to
  // come from base.en.
  EXPECT_TRUE(program.in_order("downloading base.en", "decoder warmed in ")) << program.log();
  const LockFile lock = load_model_lock(program.models());
  EXPECT_EQ(lock.sha256.count("ggml-tiny.en.bin"), 1u);
  EXPECT_EQ(lock.sha256.count("ggml-base.en.bin"), 1u);

  ::kill(program.run->pid, SIGTERM);
  EXPECT_EQ(test::wait_status(*program.run), 0) << program.log();
}

TEST(QuillonPreload, ShutdownDuringADownloadStopsItAndJoinsThePreload) {
  StartedProgram program;
  const std::string encoder = hub_path(kParakeetRepository, "encoder-model.int8.onnx");
  program.hub.set(encoder, {.status = 200, .body = "never sent"});
  // The hold is set before the program starts, so the request cannot slip through and finish.
  program.hub.hold(encoder);
  program.start({});
  // Waiting for the held request makes sure that SIGTERM arrives while the download is in flight.
  program.hub.await_held(1);

  ::kill(program.run->pid, SIGTERM);
  // Exit status 0 while the hub still withholds the answer shows that the stop request ended the
  // download, not the arrival of data.
  EXPECT_EQ(test::wait_status(*program.run), 0) << program.log();
  // Released only after the process has exited, so the body cannot have helped it to finish.
  program.hub.release_held();
  EXPECT_EQ(program.log().find("decoder ready in "), std::string::npos) << program.log();
}

}  // namespace
}  // namespace quillon
