#include "parakeet/parakeet_model_files.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "models/file_digest.h"
#include "models/model_dir.h"
#include "models/model_lock.h"
#include "models_testing/model_test_support.h"
#include "net_testing/test_http_server.h"
#include "platform_testing/scoped_env.h"

namespace quillon {
namespace {

using Reply = test::TestHttpServer::Reply;

// Written out instead of taken from the table under test, so that a changed name or order there
// fails. Other tests rely on the positions: 0 is the encoder, 1 the joint decoder.
const std::vector<std::string> kFileNames = {"encoder-model.int8.onnx", "decoder_joint-model.int8.onnx",
                                             "nemo128.onnx", "vocab.txt"};

using test::digest_of;
using test::read_text;
using test::write_text;

std::string hub_path(const std::string& file) { return "/istupakov/parakeet-tdt-0.6b-v2-onnx/resolve/main/" + file; }

std::string key(const std::string& file) { return "parakeet-tdt-0.6b-v2/" + file; }

// Each file's content on the hub: the encoder spans two 64 KiB steps, the others one.
std::string body_of(const std::string& file) {
  // 70,000 bytes are one step of 65,536 and a rest of 4,464, so the encoder reports progress
  // twice. The other bodies differ by file name, so swapped files would be noticed.
  return file == kFileNames[0] ? std::string(70'000, 'e') : "bytes of " + file;
}

// The order matters as well as the content, since downloads follow the table.
TEST(ParakeetModelFiles, TableAndAddresses) {
  std::vector<std::string> files;
  std::vector<std::uint32_t> sizes;
  for (const ParakeetModelFile& entry : parakeet_model_files()) {
    files.emplace_back(entry.file);
    sizes.push_back(entry.size_mb);
  }
  EXPECT_EQ(files, kFileNames);
  EXPECT_EQ(sizes, (std::vector<std::uint32_t>{622, 9, 1, 1}));
  EXPECT_EQ(parakeet_file_url("https://hub.example", "vocab.txt"),
            "https://hub.example/istupakov/parakeet-tdt-0.6b-v2-onnx/resolve/main/vocab.txt");
  EXPECT_EQ(parakeet_model_folder("/m"), "/m/parakeet-tdt-0.6b-v2");
  EXPECT_EQ(parakeet_lock_key("vocab.txt"), "parakeet-tdt-0.6b-v2/vocab.txt");
}

// The local hub serves the four files.
struct DownloadParakeetTest : test::LocalHubTest {
  DownloadParakeetTest() {
    for (const std::string& file : kFileNames) hub.set(hub_path(file), {200, body_of(file), ""});
  }

  // Each call captures its own log, whereas the recorded steps pile up over calls; tests that
  // download twice clear the steps in between.
  ModelResult<std::filesystem::path> download(const std::string& name = "parakeet-tdt-0.6b-v2",
                                              bool show_progress = true) {
    return capture_log([&] {
      return download_parakeet_model(name, models, show_progress ? test::record_steps(steps) : ModelProgressCallback{},
                                     options);
    });
  }
  std::filesystem::path folder() const { return models / "parakeet-tdt-0.6b-v2"; }
  // Reads the lock file from disk each time, so a match proves that the pins were saved and not
  // merely held in memory.
  std::map<std::string, std::string> pins() const { return load_lock_file(models / "parakeet.lock.json").sha256; }
  std::map<std::string, std::string> all_pins() const {
    std::map<std::string, std::string> all;
    for (const std::string& file : kFileNames) all[key(file)] = digest_of(body_of(file));
    return all;
  }
  // Checks the content of each file and that no partial file is left beside it.
  void expect_set_in_place() const {
    for (const std::string& file : kFileNames) {
      EXPECT_EQ(read_text(folder() / file), body_of(file)) << file;
      std::filesystem::path part = folder() / file;
      // replace_extension changes the path in place, which is why a copy is used. It swaps only
      // the last extension: "encoder-model.int8.onnx" gives "encoder-model.int8.part".
      EXPECT_FALSE(std::filesystem::exists(part.replace_extension("part"))) << file;
    }
  }
};

// The names cover another model, a prefix, a difference in case only and an empty name, so the
// comparison has to be exact.
TEST_F(DownloadParakeetTest, AnUnknownNameCreatesNothing) {
  for (const std::string name : {"parakeet-tdt-1.1b", "parakeet", "Parakeet-tdt-0.6b-v2", ""}) {
    const ModelResult<std::filesystem::path> result = download(name);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().text(), "unknown parakeet model " + name);
  }
  EXPECT_FALSE(std::filesystem::exists(root.path() / "a"));
  EXPECT_EQ(hub.requests(), 0);
}

TEST_F(DownloadParakeetTest, AFreshDirectoryDownloadsAndPinsInTableOrderThenReadsNothing) {
  const ModelResult<std::filesystem::path> first = download();
  ASSERT_TRUE(first) << first.error().text();
  EXPECT_EQ(*first, folder());
  expect_set_in_place();
  EXPECT_EQ(log,
            "downloading parakeet-tdt-0.6b-v2/encoder-model.int8.onnx (~622 MB) …\n"
            "downloading parakeet-tdt-0.6b-v2/decoder_joint-model.int8.onnx (~9 MB) …\n"
            "downloading parakeet-tdt-0.6b-v2/nemo128.onnx (~1 MB) …\n"
            "downloading parakeet-tdt-0.6b-v2/vocab.txt (~1 MB) …\n");
  const std::string joint = std::to_string(body_of(kFileNames[1]).size());
  // Every file reports its bytes and then a stage step before the next file starts. The sizes
  // follow from body_of: "bytes of nemo128.onnx" has 21 characters and "bytes of vocab.txt" has
  // 18.
  EXPECT_EQ(steps, (std::vector<std::string>{
                       "download encoder-model.int8.onnx 65536/70000", "download encoder-model.int8.onnx 70000/70000",
                       "stage encoder-model.int8.onnx",
                       "download decoder_joint-model.int8.onnx " + joint + "/" + joint,
                       "stage decoder_joint-model.int8.onnx", "download nemo128.onnx 21/21", "stage nemo128.onnx",
                       "download vocab.txt 18/18", "stage vocab.txt"}));
  EXPECT_EQ(pins(), all_pins());
  std::vector<std::string> expected_requests;
  for (const std::string& file : kFileNames) expected_requests.push_back(hub_path(file));
  EXPECT_EQ(hub.request_log(), expected_requests);

  // Everything present and pinned: the second call reads nothing, even when the hub now serves other bytes.
  for (const std::string& file : kFileNames) hub.set(hub_path(file), {200, "changed", ""});
  // Cleared so that the check below sees only steps of the second call.
  steps.clear();
  const ModelResult<std::filesystem::path> second = download();
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(*second, folder());
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(log, "");
  // Still the four requests of the first call.
  EXPECT_EQ(hub.requests(), 4);
}

// The third file fails, so the two before it must be on disk and pinned, and the vocabulary after
// it is never reached. The second call then picks up at the failed file.
TEST_F(DownloadParakeetTest, AnInterruptedFirstDownloadKeepsThePinsAlreadyWritten) {
  hub.set(hub_path("nemo128.onnx"), {404, "", ""});
  const ModelResult<std::filesystem::path> result = download();
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text().starts_with("download nemo128.onnx: HTTP 404 from ")) << result.error().text();
  // Exactly two pins: neither the failed file nor the one behind it may leave an entry.
  EXPECT_EQ(pins(), (std::map<std::string, std::string>{{key(kFileNames[0]), digest_of(body_of(kFileNames[0]))},
                                                        {key(kFileNames[1]), digest_of(body_of(kFileNames[1]))}}));
  EXPECT_FALSE(std::filesystem::exists(folder() / "nemo128.onnx"));

  hub.set(hub_path("nemo128.onnx"), {200, body_of("nemo128.onnx"), ""});
  const ModelResult<std::filesystem::path> resumed = download();
  ASSERT_TRUE(resumed) << resumed.error().text();
  expect_set_in_place();
  EXPECT_EQ(pins(), all_pins());
  // The encoder was not fetched again, while the failed file was asked for twice, once in each
  // call.
  EXPECT_EQ(hub.requests_for(hub_path(kFileNames[0])), 1);
  EXPECT_EQ(hub.requests_for(hub_path("nemo128.onnx")), 2);
}

// With all four pins in place, only the vocabulary is removed and served again, first with the
// pinned bytes and then with others. The pin decides whether the new copy is kept.
TEST_F(DownloadParakeetTest, AMissingFileAloneIsFetchedAndCheckedAgainstItsPin) {
  ASSERT_TRUE(download());
  struct Case {
    const char* served;
    bool pinned_copy;
  };
  const Case cases[] = {{"bytes of vocab.txt", true}, {"tampered vocab", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.served);
    // Deletes the copy the previous case put in place, so each case starts with this one file
    // missing.
    std::filesystem::remove(folder() / "vocab.txt");
    hub.set(hub_path("vocab.txt"), {200, c.served, ""});
    steps.clear();
    // The hub counts over the whole test, so the requests of one case are the difference.
    const int before = hub.requests();
    const ModelResult<std::filesystem::path> result = download();
    EXPECT_EQ(hub.requests() - before, 1);
    EXPECT_EQ(hub.request_log().back(), hub_path("vocab.txt"));
    EXPECT_EQ(log, "downloading parakeet-tdt-0.6b-v2/vocab.txt (~1 MB) …\n");
    // Holds in both cases: a copy that does not match must not replace the pin it failed against.
    EXPECT_EQ(pins(), all_pins());
    const std::string size = std::to_string(std::string(c.served).size());
    // The stage step is reported even for the rejected copy, because its digest is known only
    // after the whole body has been read.
    EXPECT_EQ(steps, (std::vector<std::string>{"download vocab.txt " + size + "/" + size, "stage vocab.txt"}));
    if (c.pinned_copy) {
      ASSERT_TRUE(result) << result.error().text();
      expect_set_in_place();
    } else {
      ASSERT_FALSE(result);
      EXPECT_TRUE(result.error().is<ModelError::ChecksumMismatch>());
      EXPECT_EQ(result.error().text(), "checksum mismatch for parakeet-tdt-0.6b-v2/vocab.txt: expected " +
                                           digest_of(body_of("vocab.txt")) + ", got " + digest_of(c.served));
      // Neither the final nor the partial name may remain, or a later call would find the rejected
      // file present and pinned and skip it.
      EXPECT_FALSE(std::filesystem::exists(folder() / "vocab.txt"));
      EXPECT_FALSE(std::filesystem::exists(folder() / "vocab.part"));
      EXPECT_TRUE(std::filesystem::exists(folder() / "nemo128.onnx"));  // verified files stay
    }
  }
}

// Files already in the folder become the pinned copies as they are. There is nothing to compare
// them with, so their own digests are written to the lock.
TEST_F(DownloadParakeetTest, PresentFilesWithoutTheirKeysAreHashedAndPinnedWithoutADownload) {
  std::filesystem::create_directories(folder());
  for (const std::string& file : kFileNames) write_text(folder() / file, body_of(file));
  write_text(models / "parakeet.lock.json", "{}");  // read as empty
  const ModelResult<std::filesystem::path> result = download();
  ASSERT_TRUE(result) << result.error().text();
  // Stage steps alone: the files are hashed where they lie, with no download step and no request
  // to the hub.
  EXPECT_EQ(steps, (std::vector<std::string>{"stage encoder-model.int8.onnx", "stage decoder_joint-model.int8.onnx",
                                             "stage nemo128.onnx", "stage vocab.txt"}));
  EXPECT_EQ(pins(), all_pins());
  EXPECT_EQ(log, "");
  EXPECT_EQ(hub.requests(), 0);
}

// An empty callback must be accepted both when the download succeeds and when it ends in a
// mismatch.
TEST_F(DownloadParakeetTest, ACallerWithoutProgressGetsTheSameFilesAndErrors) {
  ASSERT_TRUE(download("parakeet-tdt-0.6b-v2", /*show_progress=*/false));
  expect_set_in_place();
  EXPECT_EQ(pins(), all_pins());
  std::filesystem::remove(folder() / "vocab.txt");
  hub.set(hub_path("vocab.txt"), {200, "tampered", ""});
  const ModelResult<std::filesystem::path> result = download("parakeet-tdt-0.6b-v2", /*show_progress=*/false);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text().starts_with("checksum mismatch for parakeet-tdt-0.6b-v2/vocab.txt: "));
  // The recorder was never handed over, so a step here could only come from somewhere else.
  EXPECT_TRUE(steps.empty());
}

// All cases fail on the encoder, the first file in the table, so nothing may be stored or pinned
// after any of them and each starts from the same empty state.
TEST_F(DownloadParakeetTest, AFailedTransferIsADownloadErrorNamedByTheFile) {
  const std::string encoder = hub_path(kFileNames[0]);
  struct Case {
    const char* name;
    // Empty leaves the choice to the configured origin, which is the local hub here.
    std::optional<std::string> hub;
    Reply reply;
    std::string message;
  };
  // The second reply announces 9,000 bytes but carries 5. The third stops partway through its
  // 80,000 bytes and has to run into the stall limit. The last names a plain http hub on another
  // host, which is refused, although the local hub is also reached over plain http.
  const Case cases[] = {
      {"error status", std::nullopt, {500, "", ""}, "HTTP 500 from " + hub.url(encoder)},
      {"body shorter than announced", std::nullopt, {200, "short", "", true, 9'000}, "ended after 5 of 9000 bytes"},
      {"stalled", std::nullopt, {200, std::string(80'000, 's'), "", true, std::nullopt, 10}, "transfer stalled"},
      {"plain http beyond this machine", "http://192.0.2.1", {}, "only https URLs are fetched"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hub.set(encoder, c.reply);
    options.hub = c.hub;
    // Short only where the stall is meant: a busy machine may pause the local hub for a while.
    options.limits.stall_timeout = c.reply.stall_after ? std::chrono::milliseconds(50) : std::chrono::seconds(30);
    const ModelResult<std::filesystem::path> result = download();
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().is<ModelError::Download>());
    EXPECT_TRUE(result.error().text().starts_with("download encoder-model.int8.onnx: ")) << result.error().text();
    EXPECT_NE(result.error().text().find(c.message), std::string::npos) << result.error().text();
    // A failed transfer must leave neither the finished file nor its partial one, as the next call
    // takes a present file for a complete one.
    EXPECT_FALSE(std::filesystem::exists(folder() / kFileNames[0]));
    EXPECT_FALSE(std::filesystem::exists(folder() / "encoder-model.int8.part"));
    EXPECT_TRUE(pins().empty());
  }
}

// Each entry pairs a directory that cannot be used with the exact error text expected for it.
TEST_F(DownloadParakeetTest, AnUnusableDirectoryIsAnIoError) {
  for (const auto& [dir, text] : unusable_model_dirs()) {
    const ModelResult<std::filesystem::path> result =
        download_parakeet_model("parakeet-tdt-0.6b-v2", dir, nullptr, options);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().text(), text);
  }
  // The directory is checked before the first file, so no request goes out.
  EXPECT_EQ(hub.requests(), 0);
}

}  // namespace
}  // namespace quillon
