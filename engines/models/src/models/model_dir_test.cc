/*
 * Exercises the choice and adoption of the model directory, the byte count of a tree and the
 * removal of duplicate model copies, on real files in temporary folders. Both fixtures point HOME
 * and XDG_DATA_HOME into their own temporary root before a test body runs, so the paths under test
 * are built from there. Each fixture also captures stderr around the call it wraps, so most tests
 * can compare the exact log text. The reclaim tests first pin the files inside the models folder,
 * then place copies next to it and check which of them survive.
 */
#include "models/model_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/file_digest.h"
#include "models/model_lock.h"
#include "models_testing/model_test_support.h"
#include "platform_testing/scoped_env.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;
using test::write_text;

// A file of `size` zero bytes that takes no room on disk.
void write_sparse(const fs::path& path, std::uintmax_t size) {
  // The file must exist before resize_file can grow it; the added range reads as zeros.
  write_text(path, "");
  fs::resize_file(path, size);
}

std::string digest(const fs::path& path) { return sha256_file(path).value(); }

// Sorted because directory order is unspecified. Errors end the loop instead of throwing, so a
// missing folder also gives an empty list, and an empty result alone does not prove that the
// folder exists.
std::vector<std::string> listing(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Runs in `folder` until the end of the scope.
class ScopedWorkingDirectory {
 public:
  // The working directory belongs to the whole process; the old one is stored before the switch so
  // that the destructor can go back to it.
  explicit ScopedWorkingDirectory(const fs::path& folder) : old_(fs::current_path()) { fs::current_path(folder); }
  ~ScopedWorkingDirectory() { fs::current_path(old_); }
  // A copy would switch the directory back a second time at the end of its own scope.
  ScopedWorkingDirectory(const ScopedWorkingDirectory&) = delete;
  ScopedWorkingDirectory& operator=(const ScopedWorkingDirectory&) = delete;

 private:
  fs::path old_;
};

// A temporary HOME with no XDG data variable and no QUILLON_MODEL_DIR, and what model_dir logs.
struct ModelDirTest : ::testing::Test {
  // Replaces `log` on each call, so a check of `log` sees the lines of the latest call only.
  fs::path call() {
    ::testing::internal::CaptureStderr();
    fs::path dir = model_dir();
    log = ::testing::internal::GetCapturedStderr();
    return dir;
  }
  // Where models belong with HOME set and XDG_DATA_HOME unset. This and legacy() only build paths;
  // neither creates a folder.
  fs::path target() const { return root.path() / "home/.local/share/quillon/models"; }
  fs::path legacy() const { return root.path() / "home/Library/Application Support/Quillon/models"; }

  // Must stay the first member: the HOME initialiser below uses its path, and members are
  // destroyed in reverse order, so the environment is restored before the temporary folder goes.
  TempDir root;
  ScopedEnv home{"HOME", (root.path() / "home").string()};
  ScopedEnv data{"XDG_DATA_HOME", std::nullopt};
  ScopedEnv overridden{"QUILLON_MODEL_DIR", std::nullopt};
  std::string log;
};

TEST_F(ModelDirTest, TheOverrideIsReturnedUnchangedAndNothingIsCreated) {
  const fs::path missing = root.path() / "not/there/models";
  // A folder ready for adoption, so the checks below also prove that the override stops the move.
  write_text(legacy() / "ggml-base.en.bin", "old");
  {
    ScopedEnv set("QUILLON_MODEL_DIR", missing.string());
    EXPECT_EQ(call(), missing);
  }
  {
    ScopedEnv set("QUILLON_MODEL_DIR", "relative/models/");
    // Path comparison goes element by element and a trailing slash counts as an empty last
    // element, so a result without the slash would fail here.
    EXPECT_EQ(call(), "relative/models/");
  }
  EXPECT_FALSE(fs::exists(root.path() / "not"));
  EXPECT_FALSE(fs::exists(root.path() / "home/.local"));
  EXPECT_TRUE(fs::exists(legacy() / "ggml-base.en.bin"));
  EXPECT_EQ(log, "");
  // An empty value names no folder: the usual target, which takes over the earlier folder.
  ScopedEnv empty("QUILLON_MODEL_DIR", "");
  EXPECT_EQ(call(), target());
  EXPECT_TRUE(fs::exists(target() / "ggml-base.en.bin"));
}

TEST_F(ModelDirTest, TheTargetFollowsTheDataFolderAndIsCreatedOwnerOnly) {
  struct Row {
    const char* name;
    std::optional<std::string> home, data;
    fs::path expected;
  };
  const fs::path base = root.path();
  const Row rows[] = {
      {"HOME", (base / "home").string(), std::nullopt, base / "home/.local/share/quillon/models"},
      {"XDG_DATA_HOME", (base / "home").string(), (base / "xdg").string(), base / "xdg/quillon/models"},
      {"XDG_DATA_HOME without HOME", std::nullopt, (base / "xdg2").string(), base / "xdg2/quillon/models"},
  };
  // Each row expects a different folder, so the creation and permissions seen belong to that row's
  // own call. The scoped variables are put back before the next row.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ScopedEnv home_env("HOME", row.home);
    ScopedEnv data_env("XDG_DATA_HOME", row.data);
    EXPECT_EQ(call(), row.expected);
    EXPECT_TRUE(fs::is_directory(row.expected));
    // The mask drops the set-ID and sticky bits; what remains must be exactly 0700.
    EXPECT_EQ(fs::status(row.expected).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(log, "");
  }
}

// Neither variable: "models" beside the working directory, which is neither created nor searched
// for an earlier build's folder; nor is a relative HOME.
TEST_F(ModelDirTest, NoDataFolderGivesModelsAndWorkingDirectoryFoldersAreNeverAdopted) {
  TempDir cwd;
  fs::create_directories(cwd.path() / "a/b");
  // Declared after `cwd`, so the working directory is left before the temporary folder is
  // destroyed.
  ScopedWorkingDirectory in(cwd.path() / "a/b");
  // Two levels above the working directory a/b, where a search through parent folders would find
  // it.
  write_text(cwd.path() / "models/ggml-base.en.bin", "found by walking up");
  // Exactly where the earlier folder would be if HOME were the relative "rel" used below.
  write_text(cwd.path() / "a/b/rel/Library/Application Support/Quillon/models/ggml-base.en.bin", "relative home");
  {
    ScopedEnv no_home("HOME", std::nullopt);
    EXPECT_EQ(call(), "models");
    EXPECT_FALSE(fs::exists(cwd.path() / "a/b/models"));
  }
  {
    ScopedEnv relative_home("HOME", "rel");
    EXPECT_EQ(call(), "rel/.local/share/quillon/models");
    // A target under a relative HOME is returned but not created, just like the bare "models".
    EXPECT_FALSE(fs::exists(cwd.path() / "a/b/rel/.local"));
  }
  {
    ScopedEnv data_env("XDG_DATA_HOME", (root.path() / "xdg").string());
    EXPECT_EQ(call(), root.path() / "xdg/quillon/models");
    // The target was created empty, so neither planted folder was moved into it.
    EXPECT_TRUE(listing(root.path() / "xdg/quillon/models").empty());
  }
  EXPECT_EQ(log, "");
  EXPECT_EQ(listing(cwd.path() / "models"), std::vector<std::string>{"ggml-base.en.bin"});
}

TEST_F(ModelDirTest, TheEarlierBuildsFolderIsAdoptedOnceIntoAnEmptyTarget) {
  write_text(legacy() / "ggml-base.en.bin", "old");
  fs::create_directories(target());  // present but empty
  EXPECT_EQ(call(), target());
  EXPECT_EQ(log, "models: adopted legacy cache " + legacy().string() + " -> " + target().string() + "\n");
  EXPECT_EQ(listing(target()), std::vector<std::string>{"ggml-base.en.bin"});
  EXPECT_FALSE(fs::exists(legacy()));

  // The target now holds an entry, which settles the choice before any adoption, so the second
  // call logs nothing.
  EXPECT_EQ(call(), target());
  EXPECT_EQ(log, "");
}

TEST_F(ModelDirTest, ATargetWithFilesIsUsedAndTheEarlierFolderStays) {
  write_text(legacy() / "ggml-base.en.bin", "old");
  // One entry of any kind makes the target count as used, even a lock file with no model beside
  // it.
  write_text(target() / "models.lock.json", "{}");
  EXPECT_EQ(call(), target());
  EXPECT_EQ(log, "");
  EXPECT_TRUE(fs::exists(legacy() / "ggml-base.en.bin"));
}

TEST_F(ModelDirTest, AFailedMoveKeepsTheEarlierFolderInUse) {
  write_text(legacy() / "ggml-base.en.bin", "old");
  write_text(target(), "");  // a file where the folder belongs: neither listed nor replaceable
  EXPECT_EQ(call(), legacy());
  // Renaming a folder onto an existing file fails with ENOTDIR, and the log carries that error's
  // text.
  EXPECT_EQ(log, "models: legacy cache kept at " + legacy().string() + " (Not a directory)\n");
  EXPECT_TRUE(fs::exists(legacy() / "ggml-base.en.bin"));
}

TEST_F(ModelDirTest, ALinkInPlaceOfTheEarlierFolderIsNotFollowed) {
  write_text(root.path() / "elsewhere/ggml-base.en.bin", "someone else's");
  fs::create_directories(legacy().parent_path());
  // The link leads to a real folder with a model in it, so only the check for a symbolic link
  // keeps it from being adopted.
  fs::create_directory_symlink(root.path() / "elsewhere", legacy());
  EXPECT_EQ(legacy_models_dir(), std::nullopt);
  EXPECT_EQ(call(), target());
  EXPECT_EQ(log, "");
  EXPECT_TRUE(listing(target()).empty());
  EXPECT_TRUE(fs::is_symlink(legacy()));
}

TEST(TreeSize, CountsEveryFileBelowAndNeverFollowsLinks) {
  TempDir dir;
  const fs::path p = dir.path();
  write_text(p / "t/a", "12345");
  write_text(p / "t/sub/b", "123");
  write_text(p / "t/sub/deeper/c", "1");
  fs::create_symlink(p / "t", p / "t/sub/loop");  // counts the link itself, not the folder again
  // The size of a symbolic link is the length of the path text it stores, which here depends on
  // the name of the temporary folder.
  const std::uintmax_t link = fs::read_symlink(p / "t/sub/loop").string().size();
  EXPECT_EQ(tree_size(p / "t/a"), 5u);
  // 5 + 3 + 1 bytes from the files at three depths, plus the link itself.
  EXPECT_EQ(tree_size(p / "t"), 9u + link);
  EXPECT_EQ(tree_size(p / "missing"), 0u);
  write_sparse(p / "big", 150'000'000);
  // The length of the file counts, not the blocks it takes on disk.
  EXPECT_EQ(tree_size(p / "big"), 150'000'000u);
}

// A data folder (XDG_DATA_HOME/quillon) whose models folder holds the pinned copies, and entries an
// earlier layout may have left next to it.
struct ReclaimTest : ::testing::Test {
  // The members below are initialised before this body runs, so the environment and both paths are
  // ready here.
  ReclaimTest() {
    fs::create_directories(models);
    write_text(models / "ggml-tiny.en.bin", "tiny model bytes");
    write_text(models / "parakeet-tdt-0.6b-v2/vocab.txt", "vocabulary");
    write_text(models / "parakeet-tdt-0.6b-v2/nemo128.onnx", "preprocessor");
    LockFile whisper;
    whisper.sha256["ggml-tiny.en.bin"] = digest(models / "ggml-tiny.en.bin");
    // EXPECT is used because the ASSERT macros cannot be used in a constructor.
    EXPECT_TRUE(save_model_lock(models, whisper));
    LockFile parakeet;
    for (const char* file : {"vocab.txt", "nemo128.onnx"}) {
      // Parakeet entries are keyed "{folder}/{file}", for example
      // "parakeet-tdt-0.6b-v2/vocab.txt", unlike the bare file names in the other lock.
      parakeet.sha256[std::string("parakeet-tdt-0.6b-v2/") + file] = digest(models / "parakeet-tdt-0.6b-v2" / file);
    }
    EXPECT_TRUE(save_lock_file(models / kParakeetLockName, parakeet));
  }

  std::string reclaim(const fs::path& dir) {
    ::testing::internal::CaptureStderr();
    reclaim_legacy_duplicates(dir);
    return ::testing::internal::GetCapturedStderr();
  }
  // A model of some megabytes, inside and pinned.
  void add_base_model() {
    write_sparse(models / "ggml-base.en.bin", 3'000'000);
    // Pinned after the file has its full size, since the digest covers all 3,000,000 zero bytes.
    pin("ggml-base.en.bin", models / "ggml-base.en.bin");
  }
  // Loads the lock, sets one entry and saves it again, so earlier pins stay. It has to reach the
  // disk, because reclaim_legacy_duplicates is given only the folder.
  void pin(const std::string& name, const fs::path& file) {
    LockFile lock = load_model_lock(models);
    lock.sha256[name] = digest(file);
    ASSERT_TRUE(save_model_lock(models, lock));
  }

  TempDir root;
  ScopedEnv home{"HOME", (root.path() / "home").string()};
  ScopedEnv data{"XDG_DATA_HOME", (root.path() / "data").string()};
  // Declaration order matters: `app` is built from `root`, and `models` from `app`.
  fs::path app = root.path() / "data/quillon";
  fs::path models = app / "models";
};

TEST_F(ReclaimTest, OnlyPinnedCopiesNextToTheModelsFolderAreRemoved) {
  struct Row {
    const char* name;
    std::function<void(ReclaimTest&)> arrange;
    std::string entry;  // next to the models folder
    bool removed;
  };
  // The rows share one fixture, and whatever a row adds inside the models folder stays for the
  // later ones. The row that adds "notes" must therefore come after the one whose Parakeet folder
  // is removed, as the unpinned file would keep that folder.
  const Row rows[] = {
      {"the pinned copy of a file", [](ReclaimTest& t) { fs::copy(t.models / "ggml-tiny.en.bin", t.app); },
       "ggml-tiny.en.bin", true},
      {"the pinned copies of a Parakeet folder",
       [](ReclaimTest& t) { fs::copy(t.models / "parakeet-tdt-0.6b-v2", t.app / "parakeet-tdt-0.6b-v2"); },
       "parakeet-tdt-0.6b-v2", true},
      {"same size, other bytes", [](ReclaimTest& t) { write_text(t.app / "ggml-tiny.en.bin", "tiny model BYTES"); },
       "ggml-tiny.en.bin", false},
      {"same bytes, no pin",
       [](ReclaimTest& t) {
         // Equal bytes prove nothing without a lock entry, so this copy stays.
         write_text(t.models / "ggml-small.en.bin", "small");
         write_text(t.app / "ggml-small.en.bin", "small");
       },
       "ggml-small.en.bin", false},
      {"other size", [](ReclaimTest& t) { write_text(t.app / "ggml-tiny.en.bin", "tiny"); }, "ggml-tiny.en.bin",
       false},
      {"empty copy of an empty pinned file",
       [](ReclaimTest& t) {
         write_text(t.models / "ggml-empty.bin", "");
         // The digest matches its pin here, so only the rule of a non-zero size keeps the copy; 0
         // is also what tree_size gives for a path it cannot look at.
         t.pin("ggml-empty.bin", t.models / "ggml-empty.bin");
         write_text(t.app / "ggml-empty.bin", "");
       },
       "ggml-empty.bin", false},
      {"no copy inside", [](ReclaimTest& t) { fs::copy(t.models / "ggml-tiny.en.bin", t.app / "ggml-tiny.bin"); },
       "ggml-tiny.bin", false},
      {"a Parakeet folder with one file more on both sides",
       [](ReclaimTest& t) {
         // "notes" has no entry in parakeet.lock.json, and one unpinned file is enough to keep the
         // whole folder.
         write_text(t.models / "parakeet-tdt-0.6b-v2/notes", "n");
         fs::copy(t.models / "parakeet-tdt-0.6b-v2", t.app / "parakeet-tdt-0.6b-v2");
       },
       "parakeet-tdt-0.6b-v2", false},
      {"a file copied over a Parakeet folder's name",
       [](ReclaimTest& t) {
         // The bytes equal those of the pinned vocab.txt, but no lock entry names "parakeet-x".
         write_text(t.models / "parakeet-x", "vocabulary");
         write_text(t.app / "parakeet-x", "vocabulary");
       },
       "parakeet-x", false},
      {"a link of the same size to a pinned copy",
       [](ReclaimTest& t) {
         fs::create_directories(t.app / "g");
         fs::copy(t.models / "ggml-tiny.en.bin", t.app / "g/ggml-tiny.en.b");
         // The stored path has as many characters as "tiny model bytes" has bytes, and it leads to
         // a file with the pinned digest. Neither size nor content tells the link apart, only its
         // type.
         fs::create_symlink("g/ggml-tiny.en.b", t.app / "ggml-tiny.en.bin");  // 16 bytes, as the file
       },
       "ggml-tiny.en.bin", false},
      {"\"ggml-\" alone is a candidate",
       [](ReclaimTest& t) {
         write_text(t.models / "ggml-", "g");
         t.pin("ggml-", t.models / "ggml-");
         write_text(t.app / "ggml-", "g");
       },
       "ggml-", true},
      {"\"parakeet\" is not",
       [](ReclaimTest& t) {
         write_text(t.models / "parakeet", "p");
         // Size and digest both match, so the name without its hyphen is all that keeps the file.
         t.pin("parakeet", t.models / "parakeet");
         write_text(t.app / "parakeet", "p");
       },
       "parakeet", false},
      {"nor is any other name",
       [](ReclaimTest& t) {
         write_text(t.models / "model.bin", "m");
         t.pin("model.bin", t.models / "model.bin");
         write_text(t.app / "model.bin", "m");
       },
       "model.bin", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.arrange(*this);
    // Taken after the row is arranged, so a later difference can only come from the reclaim call.
    const std::vector<std::string> inside = listing(models);
    const fs::path outer = app / row.entry;
    // Measured before the call, because a removed entry would count as 0 afterwards.
    const std::uintmax_t size = tree_size(outer);
    const std::string log = reclaim(models);
    // symlink_status looks at the entry itself, so a kept link counts as present wherever it
    // leads.
    EXPECT_EQ(fs::exists(fs::symlink_status(outer)), !row.removed);
    EXPECT_EQ(log, row.removed ? "models: reclaimed legacy duplicate " + outer.string() + " (" +
                                     std::to_string(size / 1048576) + " MB)\n"
                               : "");
    EXPECT_EQ(listing(models), inside);
    std::error_code ignored;
    // Kept copies must go too, since several rows use the same entry name.
    fs::remove_all(outer, ignored);
  }
  // The listings compare only names; this shows that the bytes inside are still the pinned ones.
  EXPECT_EQ(digest(models / "ggml-tiny.en.bin"), load_model_lock(models).sha256.at("ggml-tiny.en.bin"));
}

TEST_F(ReclaimTest, ALargeCopyIsReportedInWholeMegabytesRoundedDown) {
  add_base_model();
  write_sparse(app / "ggml-base.en.bin", 3'000'000);
  // 3,000,000 / 1,048,576 is about 2.86, which integer division cuts to 2.
  EXPECT_EQ(reclaim(models), "models: reclaimed legacy duplicate " + (app / "ggml-base.en.bin").string() +
                                 " (2 MB)\n");
  EXPECT_FALSE(fs::exists(app / "ggml-base.en.bin"));
  EXPECT_TRUE(fs::exists(models / "ggml-base.en.bin"));
}

TEST_F(ReclaimTest, NothingOutsideTheAppsOwnDataFolderIsTouched) {
  // A models folder chosen elsewhere, with a pinned copy next to it.
  const fs::path chosen = root.path() / "Downloads/models";
  // Has all that a removal needs, a pinned copy inside and an equal one outside, so only its
  // location protects the outer copy.
  fs::create_directories(chosen);
  fs::copy(models / "ggml-tiny.en.bin", chosen);
  fs::copy(models / "models.lock.json", chosen);
  fs::copy(models / "ggml-tiny.en.bin", chosen.parent_path());
  // The earlier builds' folder counts as the app's own: the model directory stays there after a failed move.
  const fs::path earlier = root.path() / "home/Library/Application Support/Quillon/models";
  fs::create_directories(earlier);
  fs::copy(models / "ggml-tiny.en.bin", earlier);
  fs::copy(models / "models.lock.json", earlier);
  fs::copy(models / "ggml-tiny.en.bin", earlier.parent_path());

  EXPECT_EQ(reclaim(chosen), "");
  // A bare relative name has an empty parent path, which is neither of the app's data folders.
  EXPECT_EQ(reclaim("models"), "");
  EXPECT_TRUE(fs::exists(chosen.parent_path() / "ggml-tiny.en.bin"));
  const fs::path outer = earlier.parent_path() / "ggml-tiny.en.bin";
  // parent_path() of a path ending in "/" is the models folder itself, so this expects the slash
  // to make no difference.
  EXPECT_EQ(reclaim(earlier.string() + "/"), "models: reclaimed legacy duplicate " + outer.string() + " (0 MB)\n");
  EXPECT_FALSE(fs::exists(outer));
}

TEST_F(ReclaimTest, AFailedRemovalIsLoggedAndTheOthersGoOn) {
  if (::geteuid() == 0) GTEST_SKIP() << "root removes entries of an unwritable folder";
  fs::copy(models / "ggml-tiny.en.bin", app);
  fs::copy(models / "parakeet-tdt-0.6b-v2", app / "parakeet-tdt-0.6b-v2");
  // Files in the folder can still be read and hashed, so it is proven a duplicate, but without
  // write permission its entries cannot be deleted.
  fs::permissions(app / "parakeet-tdt-0.6b-v2", fs::perms::owner_read | fs::perms::owner_exec);
  const std::string log = reclaim(models);
  // Restored before the checks, so that the temporary folder can be cleaned up whatever they find.
  fs::permissions(app / "parakeet-tdt-0.6b-v2", fs::perms::owner_all);
  // Directory order is unspecified, so each line is searched for on its own, and the system's
  // error text is left open.
  EXPECT_NE(log.find("models: could not remove " + (app / "parakeet-tdt-0.6b-v2").string() + ": "), std::string::npos)
      << log;
  EXPECT_NE(log.find("models: reclaimed legacy duplicate " + (app / "ggml-tiny.en.bin").string() + " (0 MB)\n"),
            std::string::npos)
      << log;
}

}  // namespace
}  // namespace quillon
