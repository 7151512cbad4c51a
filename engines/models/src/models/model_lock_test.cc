/*
 * Checks how locks are read and written, using real files in temporary directories, along with the
 * file digest and the error texts. The reading test stores raw text and loads it; the writing test
 * saves a lock, compares the exact bytes and loads it back. Failures come from unusable paths and
 * from a child process whose file-size limit cuts a write short.
 */
#include "models/model_lock.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>

#include "models/file_digest.h"
#include "models_testing/model_test_support.h"
#include "platform_testing/scoped_env.h"
#include "platform_testing/test_support.h"

namespace quillon {
namespace {

using Digests = std::map<std::string, std::string>;
using test::read_text;
using test::write_text;

TEST(ModelLock, OnlyAWellFormedLockHasEntries) {
  struct Case {
    std::optional<std::string> text;  // nullopt: no file
    Digests read;
  };
  // One fault empties the whole lock: a digest that is a number, a second "sha256", text after the
  // object or a key that is not UTF-8. An unknown member such as "note" is passed over. The last
  // text is well formed but has no pins, so its result looks the same as a refusal.
  const Case cases[] = {
      {std::nullopt, {}},
      {"{}", {}},
      {"not json", {}},
      {"", {}},
      {R"({"sha256": {"a.bin": "aa"}, "sha256": {"b.bin": "bb"}})", {}},
      {R"({"sha256": {"a.bin": 1}})", {}},
      {R"({"sha256": {"a.bin": "aa"}} {})", {}},
      {R"({"sha256": ["a.bin"]})", {}},
      {R"([{"sha256": {}}])", {}},
      {R"({"sha256": {"a.bin": "aa"})", {}},
      {"{\"sha256\": {\"a\xff.bin\": \"aa\"}}", {}},
      {R"({"note": [1], "sha256": {"b.bin": "bb", "a.bin": "aa"}})", {{"a.bin", "aa"}, {"b.bin", "bb"}}},
      {" {\"sha256\": {}}\n", {}},
  };
  for (const Case& c : cases) {
    // A directory for each case, so that no case can read the text of another.
    test::TempDir dir;
    if (c.text) write_text(dir.path() / "models.lock.json", *c.text);
    EXPECT_EQ(load_model_lock(dir.path()).sha256, c.read) << c.text.value_or("(no file)");
  }
}

TEST(ModelLock, EntriesAreWrittenSortedWithTwoSpaces) {
  test::TempDir dir;
  ASSERT_TRUE(save_model_lock(dir.path(), LockFile{}));
  EXPECT_EQ(read_text(dir.path() / "models.lock.json"), "{\n  \"sha256\": {}\n}");

  LockFile lock;
  // The order is by byte, not by alphabet: "Z" (0x5A) comes before "g" (0x67), so "Zed.bin" is
  // written first.
  lock.sha256 = {{"ggml-tiny.en.bin", "11"}, {"Zed.bin", "22"}, {"ggml-base.en.bin", "33"}};
  ASSERT_TRUE(save_model_lock(dir.path(), lock));
  EXPECT_EQ(read_text(dir.path() / "models.lock.json"),
            "{\n  \"sha256\": {\n    \"Zed.bin\": \"22\",\n    \"ggml-base.en.bin\": \"33\",\n"
            "    \"ggml-tiny.en.bin\": \"11\"\n  }\n}");
  EXPECT_EQ(load_model_lock(dir.path()).sha256, lock.sha256);
}

TEST(ModelLock, FailuresAreIoErrors) {
  test::TempDir dir;
  // A system call would stop at the NUL and see only the path ending in "a"; the check further
  // down that no such file exists shows that the path was refused before it was opened.
  const std::string with_nul = (dir.path() / "a").string() + std::string(1, '\0') + "b";
  const ModelStatus missing = save_model_lock(dir.path() / "none", LockFile{});
  const ModelStatus nul = save_lock_file(with_nul, LockFile{});
  const ModelResult<std::string> unreadable = sha256_file(dir.path() / "none");
  const ModelResult<std::string> folder = sha256_file(dir.path());
  // One success among the four makes the condition true and ends the test here, before error() is
  // read from a result that has none.
  ASSERT_FALSE(missing || nul || unreadable || folder);
  EXPECT_EQ(missing.error().text(), "io: No such file or directory");
  EXPECT_EQ(nul.error().text(), "io: Invalid argument");
  EXPECT_EQ(unreadable.error().text(), "io: No such file or directory");
  EXPECT_EQ(folder.error().text(), "io: Is a directory");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "a"));
  // Loading has no error to return, so the same path gives an empty lock.
  EXPECT_TRUE(load_lock_file(with_nul).sha256.empty());
}

// A write that fails midway (here the file-size limit; a crash or a full disk alike) leaves the pins
// that were there, and no temporary file.
TEST(ModelLock, AFailedWriteKeepsTheOldPins) {
  test::TempDir dir;
  LockFile old_lock;
  old_lock.sha256 = {{"ggml-base.en.bin", std::string(64, 'a')}};
  ASSERT_TRUE(save_model_lock(dir.path(), old_lock));
  const std::string old_text = read_text(dir.path() / "models.lock.json");

  LockFile larger = old_lock;
  // The added digests alone take 40 * 64 = 2,560 bytes, far beyond the ten spare bytes the limit
  // below allows.
  for (int i = 0; i < 40; ++i) larger.sha256["file-" + std::to_string(i)] = std::string(64, 'b');
  // The limit holds for a whole process, and an unprivileged one cannot raise its hard limit
  // again, so the write is done in a child.
  const test::ChildResult child = test::run_in_child([&] {
    // By default this signal ends a process that writes past its limit. Ignored, it lets write
    // fail with EFBIG, which the save can then report.
    std::signal(SIGXFSZ, SIG_IGN);
    // The old text is 112 bytes long, so the limit is 122: the temporary file takes the first 122
    // bytes and the next write fails, which is a failure midway and not at the start.
    const rlimit limit{old_text.size() + 10, old_text.size() + 10};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) std::_Exit(2);
    const ModelStatus saved = save_model_lock(dir.path(), larger);
    // Exit code 2 means the limit could not be set, 1 that the save succeeded or gave another
    // error.
    std::_Exit(!saved && saved.error().text() == "io: File too large" ? 0 : 1);
  });
  EXPECT_TRUE(child.exited_with(0)) << child.stderr_text;
  EXPECT_EQ(read_text(dir.path() / "models.lock.json"), old_text);
  // The one entry is the lock itself, so the temporary file is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(FileDigest, Sha256OfKnownContent) {
  test::TempDir dir;
  std::string blocks;  // more than two reads of 64 KiB
  // 131,073 bytes: two full blocks and one byte. The values repeat every 251 bytes, which does not
  // divide 65,536, so the second block starts at value 25 and differs from the first; swapping or
  // repeating a block would change the digest.
  for (int i = 0; i < 65536 * 2 + 1; ++i) blocks.push_back(static_cast<char>(i % 251));
  const std::pair<std::string, std::string> cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {blocks, "dd84db969f4ff2abb79c8c2fbc06e8d8e02c46d6481c958e057f7ad7a24c58a7"},
  };
  for (const auto& [content, digest] : cases) {
    write_text(dir.path() / "file", content);
    const ModelResult<std::string> got = sha256_file(dir.path() / "file");
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_EQ(*got, digest) << content.size();
  }
}

TEST(ModelError, Texts) {
  // UnknownModel says "model" unless its second field names another kind.
  const std::pair<ModelError, std::string> cases[] = {
      {{ModelError::UnknownModel{"medium.en"}}, "unknown model medium.en"},
      {{ModelError::UnknownModel{"parakeet-tdt-1.1b", "parakeet model"}}, "unknown parakeet model parakeet-tdt-1.1b"},
      {{ModelError::Download{"base.en", "HTTP 404 from x"}}, "download base.en: HTTP 404 from x"},
      {{ModelError::ChecksumMismatch{"base.en", "aa", "bb"}}, "checksum mismatch for base.en: expected aa, got bb"},
      {{ModelError::Io{"Permission denied"}}, "io: Permission denied"},
  };
  for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

}  // namespace
}  // namespace quillon
