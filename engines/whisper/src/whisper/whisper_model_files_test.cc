/*
 * Checks how a catalogue name becomes a model file on disk: the lookup, the hub address, the path
 * of the Core ML encoder beside the model, and the call that downloads, hashes and pins the file.
 * The fixture runs that call against a local HTTP hub and gathers its progress in `steps` and its
 * messages in `log`. Tests set the hub's reply or put files in `models`, call `ensure()`, then
 * compare the result with the files, the lock and the requests made. `steps` grows from call to
 * call while `log` holds the latest call's output, so a test that compares the steps of a second
 * call clears them first.
 */
#include "whisper/whisper_model_files.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "models/file_digest.h"
#include "models/model_lock.h"
#include "models_testing/model_test_support.h"
#include "net_testing/test_http_server.h"
#include "platform_testing/scoped_env.h"

namespace quillon {
namespace {

using Reply = test::TestHttpServer::Reply;

// Both the key under which the hub's reply is set and the path its request log and counts are
// compared with.
constexpr const char* kTinyPath = "/ggerganov/whisper.cpp/resolve/main/ggml-tiny.en.bin";

using test::digest_of;
using test::read_text;
using test::write_text;

TEST(WhisperModelFiles, CatalogueAndEncoderPaths) {
  std::vector<std::string> names;
  for (const WhisperModelEntry& entry : whisper_catalogue()) names.emplace_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"tiny.en", "base.en", "small.en", "large-v3-turbo-q5_0"}));
  EXPECT_EQ(find_whisper_model("base.en")->file, "ggml-base.en.bin");
  EXPECT_EQ(find_whisper_model("Base.en"), nullptr);
  EXPECT_EQ(whisper_file_url("http://127.0.0.1:1", "ggml-tiny.en.bin"),
            "http://127.0.0.1:1/ggerganov/whisper.cpp/resolve/main/ggml-tiny.en.bin");

  // Repeated ".bin" endings go, then a "-q" ending of the file name:
  // "ggml-large-v3-turbo-q5_0.bin" becomes "ggml-large-v3-turbo-q5_0" and then
  // "ggml-large-v3-turbo". A bare "-q" goes too, while "-qv" stays and "-q5" in a folder name is
  // left alone.
  const std::pair<const char*, const char*> cases[] = {
      {"/m/ggml-base.en.bin", "/m/ggml-base.en-encoder.mlmodelc"},
      {"/m/ggml-large-v3-turbo-q5_0.bin", "/m/ggml-large-v3-turbo-encoder.mlmodelc"},
      {"/m/x.bin.bin", "/m/x-encoder.mlmodelc"},
      {"/m/ggml-qv.bin", "/m/ggml-qv-encoder.mlmodelc"},
      {"/m/dir-q5/model.bin", "/m/dir-q5/model-encoder.mlmodelc"},
      {"/m/model-q", "/m/model-encoder.mlmodelc"},
  };
  for (const auto& [model, encoder] : cases) EXPECT_EQ(coreml_encoder_path(model), encoder) << model;
}

// QUILLON_MODEL_HUB ends in "/" here, which the addresses must not double.
struct EnsureWhisperModelTest : test::LocalHubTest {
  // Long enough for a busy machine; the stall case shortens it.
  EnsureWhisperModelTest() : LocalHubTest("/") { options.limits.stall_timeout = std::chrono::seconds(10); }

  ModelResult<std::filesystem::path> ensure(const std::string& name = "tiny.en") {
    return capture_log([&] { return ensure_whisper_model(name, models, test::record_steps(steps), options); });
  }
  std::filesystem::path tiny() const { return models / "ggml-tiny.en.bin"; }
};

// The name is looked up before anything else happens, so a wrong one costs neither a directory nor
// a request.
TEST_F(EnsureWhisperModelTest, AnUnknownNameCreatesNothing) {
  const ModelResult<std::filesystem::path> result = ensure("medium.en");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text(), "unknown model medium.en");
  EXPECT_FALSE(std::filesystem::exists(root.path() / "a"));
  EXPECT_EQ(hub.requests(), 0);
}

TEST_F(EnsureWhisperModelTest, AFreshDirectoryDownloadsPinsAndThenReadsNothing) {
  // Just over 65536 bytes, so progress is reported twice: once at 65536 and once at the full
  // 70000.
  const std::string body(70'000, 't');
  hub.set(kTinyPath, {200, body, ""});
  const ModelResult<std::filesystem::path> first = ensure();
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, tiny());
  EXPECT_EQ(read_text(tiny()), body);
  // The size in the message belongs to the catalogue entry and not to the reply, which is only
  // 70000 bytes long here.
  EXPECT_EQ(log, "downloading tiny.en (~78 MB) from " + hub.url(kTinyPath) + " …\ndownload complete: " +
                     tiny().string() + "\n");
  EXPECT_EQ(steps, (std::vector<std::string>{"download ggml-tiny.en.bin 65536/70000",
                                             "download ggml-tiny.en.bin 70000/70000", "stage ggml-tiny.en.bin"}));
  // With no earlier pin, the digest of the downloaded bytes becomes the pin.
  EXPECT_EQ(load_model_lock(models).sha256,
            (std::map<std::string, std::string>{{"ggml-tiny.en.bin", digest_of(body)}}));
  EXPECT_FALSE(std::filesystem::exists(models / "ggml-tiny.en.part"));

  steps.clear();
  const ModelResult<std::filesystem::path> second = ensure();
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, tiny());
  // No "stage" step either: a file that is present and pinned is returned without being hashed
  // again.
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(log, "");
  EXPECT_EQ(hub.request_log(), std::vector<std::string>{kTinyPath});
}

TEST_F(EnsureWhisperModelTest, APresentUnpinnedFileIsHashedAndPinnedWithoutADownload) {
  std::filesystem::create_directories(models);
  write_text(tiny(), "local copy");
  write_text(models / "models.lock.json", "not json");  // a broken lock reads as empty
  const ModelResult<std::filesystem::path> result = ensure();
  ASSERT_TRUE(result) << result.error().text();
  // The "stage" step without a "download" step before it shows that the file already there was
  // hashed in place.
  EXPECT_EQ(steps, std::vector<std::string>{"stage ggml-tiny.en.bin"});
  EXPECT_EQ(load_model_lock(models).sha256,
            (std::map<std::string, std::string>{{"ggml-tiny.en.bin", digest_of("local copy")}}));
  EXPECT_EQ(hub.requests(), 0);
}

TEST_F(EnsureWhisperModelTest, ADigestOtherThanThePinLeavesNoFileSoTheNextCallDownloadsAgain) {
  hub.set(kTinyPath, {200, "other bytes", ""});
  std::filesystem::create_directories(models);
  LockFile lock;
  lock.sha256["ggml-tiny.en.bin"] = digest_of("pinned bytes");
  ASSERT_TRUE(save_model_lock(models, lock));
  // The second round proves that the first left nothing behind that could pass for a model: the
  // request count must rise with each call. The pin must also survive both rounds, or the wrong
  // bytes would be accepted the next time.
  for (int call = 1; call <= 2; ++call) {
    const ModelResult<std::filesystem::path> result = ensure();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text(), "checksum mismatch for tiny.en: expected " + digest_of("pinned bytes") +
                                         ", got " + digest_of("other bytes"));
    EXPECT_FALSE(std::filesystem::exists(tiny()));
    EXPECT_FALSE(std::filesystem::exists(models / "ggml-tiny.en.part"));
    EXPECT_EQ(load_model_lock(models).sha256, lock.sha256);
    EXPECT_EQ(hub.requests_for(kTinyPath), call);
  }
}

TEST_F(EnsureWhisperModelTest, AResponseWithoutALengthReportsTotalZero) {
  // The last field keeps the length out of the reply. The total is then reported as 0, so a
  // progress callback must not divide by it, and the log gains a line with the megabytes so far, 0
  // for these 3 bytes.
  hub.set(kTinyPath, {200, "abc", "", false});
  ASSERT_TRUE(ensure());
  EXPECT_EQ(steps, (std::vector<std::string>{"download ggml-tiny.en.bin 3/0", "stage ggml-tiny.en.bin"}));
  EXPECT_EQ(log, "downloading tiny.en (~78 MB) from " + hub.url(kTinyPath) + " …\n  … 0 MB\ndownload complete: " +
                     tiny().string() + "\n");
}

TEST_F(EnsureWhisperModelTest, AFailedDownloadLeavesNoModelAndNoPin) {
  // The limit lies between the announced 90000 bytes, which pass it and then end early at 80000,
  // and the announced 200000, which are refused although the body itself would fit.
  options.limits.max_bytes = 100'000;
  const std::string body(80'000, 'b');
  const std::pair<Reply, std::string> cases[] = {
      {{200, body, "", true, 90'000}, "ended after 80000 of 90000 bytes"},
      {{404, "", ""}, "HTTP 404 from"},
      {{200, body, "", true, std::nullopt, 10}, "transfer stalled"},
      {{200, body, "", true, 200'000}, "is larger than 100000 bytes"},
  };
  for (const auto& [reply, message] : cases) {
    hub.set(kTinyPath, reply);
    // Only the stalling reply gets the short timeout; with 50 ms for all, a slow machine could
    // turn another case's error into "transfer stalled".
    options.limits.stall_timeout =
        reply.stall_after ? std::chrono::milliseconds(50) : std::chrono::milliseconds(10'000);
    const ModelResult<std::filesystem::path> result = ensure();
    ASSERT_FALSE(result) << message;
    EXPECT_TRUE(result.error().is<ModelError::Download>()) << message;
    EXPECT_TRUE(result.error().text().starts_with("download tiny.en: ")) << result.error().text();
    EXPECT_NE(result.error().text().find(message), std::string::npos) << result.error().text();
    EXPECT_FALSE(std::filesystem::exists(tiny())) << message;
    EXPECT_FALSE(std::filesystem::exists(models / "ggml-tiny.en.part")) << message;
    // A pin is written only after a complete download. The cases share one folder, so a leftover
    // of one would also disturb the next.
    EXPECT_FALSE(std::filesystem::exists(models / "models.lock.json")) << message;
  }
}

TEST_F(EnsureWhisperModelTest, AnUnusableDirectoryIsAnIoError) {
  for (const auto& [dir, text] : unusable_model_dirs()) {
    // Called directly because `ensure()` always passes the fixture's own folder.
    const ModelResult<std::filesystem::path> result = ensure_whisper_model("tiny.en", dir, nullptr, options);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().text(), text);
  }
  EXPECT_FALSE(std::filesystem::exists(root.path() / "m"));
  EXPECT_EQ(hub.requests(), 0);
}

}  // namespace
}  // namespace quillon
