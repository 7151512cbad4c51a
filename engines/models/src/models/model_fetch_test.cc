/*
 * Runs fetch_file against a local HTTP server and checks what a download leaves behind: the model
 * file, the partial file, the pin in memory and on disk, the progress steps and the error text.
 * The fixture holds the server, the model directory, the limits and the list of steps. A test sets
 * the server's reply first, then calls run with a lock of its own and compares. The last test
 * needs no server: it checks how an environment variable picks the hub's origin.
 */
#include "models/model_fetch.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "models/file_digest.h"
#include "models_testing/model_test_support.h"
#include "net_testing/test_http_server.h"
#include "platform_testing/scoped_env.h"

namespace quillon {
namespace {

using Reply = test::TestHttpServer::Reply;
using test::read_text;

// A local hub serving "/m.bin", and a model directory with its lock path.
struct FetchTest : ::testing::Test {
  FetchTest() {
    // Long enough for a busy machine; the stall case shortens it.
    options.limits.stall_timeout = std::chrono::seconds(10);
    // Low enough that a body of 1,000,001 bytes goes over it; a test that needs a larger file
    // raises it.
    options.limits.max_bytes = 1'000'000;
  }
  FileFetch fetch(bool log_megabytes = false) const {
    // Errors name the model "m", while the progress steps and the lock name the file "m.bin", so a
    // text shows which of the two it was built from.
    return {server.url("/m.bin"), dir.path() / "m.bin", "m", "m.bin", "m.bin", dir.path() / "lock.json",
            log_megabytes};
  }
  ModelStatus run(LockFile& lock, bool log_megabytes = false) {
    // The steps are appended to the fixture's list, which is not cleared here: a second run in the
    // same test adds to those of the first.
    return fetch_file(fetch(log_megabytes), lock, test::record_steps(steps), options);
  }

  test::TestHttpServer server;
  test::TempDir dir;
  ModelFetchOptions options;
  std::vector<std::string> steps;
};

TEST_F(FetchTest, AVerifiedDownloadIsPinnedThenPutInPlaceIn64KiBSteps) {
  // Three whole blocks of 65,536 bytes make 196,608; the remaining 3,392 bytes give the fourth
  // download step.
  const std::string body(200'000, 'm');
  server.set("/m.bin", {200, body, ""});
  LockFile lock;
  const ModelStatus fetched = run(lock);
  ASSERT_TRUE(fetched) << fetched.error().text();
  EXPECT_EQ(read_text(dir.path() / "m.bin"), body);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "m.part"));
  const ModelResult<std::string> digest = sha256_file(dir.path() / "m.bin");
  ASSERT_TRUE(digest);
  EXPECT_EQ(lock.sha256, (std::map<std::string, std::string>{{"m.bin", *digest}}));
  // The pin has to be on disk too, not just in the caller's lock.
  EXPECT_EQ(load_lock_file(dir.path() / "lock.json").sha256, lock.sha256);
  EXPECT_EQ(steps, (std::vector<std::string>{"download m.bin 65536/200000", "download m.bin 131072/200000",
                                                   "download m.bin 196608/200000", "download m.bin 200000/200000",
                                                   "stage m.bin"}));
}

TEST_F(FetchTest, AFailedTransferLeavesNoFileAndNoPin) {
  const std::string body(100'000, 'm');
  struct Case {
    const char* name;
    Reply reply;
    std::string error;  // {url} stands for the file's URL
  };
  // "short" announces 150,000 bytes and sends 100,000. "oversize" sends the same body but
  // announces 2,000,000, so the error must come from the announced length. "oversize unsized"
  // announces nothing, so only counting the received bytes can catch the one byte over the limit.
  const Case cases[] = {
      {"short", {200, body, "", true, 150'000}, "download m: response from {url} ended after 100000 of 150000 bytes"},
      {"missing", {404, "no", ""}, "download m: HTTP 404 from {url}"},
      {"stall", {200, body, "", true, std::nullopt, 70'000}, "download m: transfer stalled: nothing from {url} for 50 ms"},
      {"oversize", {200, body, "", true, 2'000'000}, "download m: response from {url} is larger than 1000000 bytes"},
      {"oversize unsized", {200, std::string(1'000'001, 'm'), "", false},
       "download m: response from {url} is larger than 1000000 bytes"},
      {"moved off https", {302, "", "http://example.com/m.bin"},
       "download m: refusing http://example.com/m.bin: only https URLs are fetched"},
  };
  for (const Case& c : cases) {
    server.set("/m.bin", c.reply);
    // Only the stall case has to wait its timeout out, hence 50 ms. The options outlive the loop
    // pass, so the other cases set the long timeout again.
    options.limits.stall_timeout =
        std::string_view(c.name) == "stall" ? std::chrono::milliseconds(50) : std::chrono::milliseconds(10'000);
    LockFile lock;
    const ModelStatus fetched = run(lock);
    std::string error = c.error;
    // The URL is known only once the server runs, so it is filled in here; 5 is the length of
    // "{url}".
    if (const auto at = error.find("{url}"); at != std::string::npos) error.replace(at, 5, server.url("/m.bin"));
    ASSERT_FALSE(fetched) << c.name;
    EXPECT_TRUE(fetched.error().is<ModelError::Download>()) << c.name;
    EXPECT_EQ(fetched.error().text(), error) << c.name;
    // A failure must leave neither pin nor file. The cases share one directory, so a leftover from
    // one would also show up in those after it.
    EXPECT_TRUE(lock.sha256.empty()) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "m.bin")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "m.part")) << c.name;
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "lock.json")) << c.name;
  }
}

TEST_F(FetchTest, ADigestOtherThanThePinIsRefusedBeforeTheRename) {
  server.set("/m.bin", {200, "tampered", ""});
  LockFile lock;
  // Well formed, but not the digest of the body, so the transfer itself succeeds and only the
  // comparison with the pin can fail.
  lock.sha256["m.bin"] = std::string(64, 'a');
  const ModelStatus fetched = run(lock);
  ASSERT_FALSE(fetched);
  EXPECT_EQ(fetched.error().text(), "checksum mismatch for m: expected " + std::string(64, 'a') + ", got " +
                                        "d121be3103007b41edf96f8262925f8c7d61894afe9a041843b631f69445bc57");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "m.bin"));
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "m.part"));
  // The refused copy must not replace the pin it was measured against.
  EXPECT_EQ(lock.sha256.at("m.bin"), std::string(64, 'a'));
}

TEST_F(FetchTest, AnUnsizedBodyReportsTotalZero) {
  // Without an announced length the total stays 0 while the count still grows: one block of 65,536
  // bytes, then the remaining 4,464.
  server.set("/m.bin", {200, std::string(70'000, 'u'), "", false});
  LockFile lock;
  ASSERT_TRUE(run(lock));
  EXPECT_EQ(steps,
            (std::vector<std::string>{"download m.bin 65536/0", "download m.bin 70000/0", "stage m.bin"}));
}

TEST_F(FetchTest, TheMegabyteLineComesJustPastEveryMultipleOf32MiB) {
  // The last case is 33,619,969 bytes long, which the fixture's limit would refuse.
  options.limits.max_bytes = 64 << 20;
  // A body of 100 bytes ends just past zero and prints 0 MB; one of 65,536 bytes ends a whole
  // block past zero and prints nothing. The last body reaches exactly 32 MiB on a block boundary,
  // and its two further steps, 65,536 and 65,537 bytes beyond, must not print the line again.
  const std::pair<std::size_t, std::string> cases[] = {
      {100, "  … 0 MB\n"},
      {65'536, ""},
      {(32 << 20) + 65'537, "  … 32 MB\n"},
  };
  for (const auto& [size, lines] : cases) {
    server.set("/m.bin", {200, std::string(size, 'x'), ""});
    std::filesystem::remove(dir.path() / "m.bin");
    // A new lock for each size: the pin of the previous body would refuse this one.
    LockFile lock;
    ::testing::internal::CaptureStderr();
    const ModelStatus fetched = run(lock, /*log_megabytes=*/true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), lines) << size;
    EXPECT_TRUE(fetched) << size;
  }
}

TEST(ModelHub, TheEnvironmentChoosesTheHub) {
  // An empty variable counts as an unset one, and a trailing slash is dropped from the origin.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "https://huggingface.co"},
      {"", "https://huggingface.co"},
      {"http://127.0.0.1:8080/", "http://127.0.0.1:8080"},
      {"https://hub.example.org", "https://hub.example.org"},
  };
  for (const auto& [value, hub] : cases) {
    test::ScopedEnv env("QUILLON_MODEL_HUB", value);
    EXPECT_EQ(model_hub_origin(), hub) << value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace quillon
