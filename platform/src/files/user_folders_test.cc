/*
 * Checks the download folder and the system name against real files in a temporary directory. The
 * download tests point HOME and XDG_CONFIG_HOME at that directory or at chosen values, write a
 * user-dirs.dirs file and compare the path or the error. The system name test passes its own file
 * list to system_name_from, so the machine's os-release plays no part.
 */
#include "files/user_folders.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "platform_testing/scoped_env.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Replaces the whole content of an existing file, which the tests rely on when they write the same
// file again.
void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

TEST(UserFoldersTest, DownloadFolderComesFromUserDirsElseHome) {
  TempDir dir;
  const fs::path home = dir.path() / "home";
  const fs::path config = dir.path() / "config";
  struct Row {
    const char* name;
    std::optional<std::string> home, xdg_config, user_dirs;
    std::string want;  // a path, or the error text
  };
  const std::string h = home.string();
  // The absolute "/srv/dl" is found even without HOME, which is needed only for "$HOME" values and
  // the defaults. In the last row the byte 0xff is expected as the four characters \xff.
  const Row rows[] = {
      {"no user-dirs file", h, std::nullopt, std::nullopt, h + "/Downloads"},
      {"$HOME in ~/.config", h, std::nullopt, "# c\nXDG_DOWNLOAD_DIR=\"$HOME/Fichiers\"\n", h + "/Fichiers"},
      {"XDG_CONFIG_HOME, absolute", h, config.string(), "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n", "/srv/dl"},
      {"relative XDG_CONFIG_HOME ignored", h, "config", "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n", h + "/Downloads"},
      {"$HOME/ alone turns it off", h, std::nullopt, "XDG_DOWNLOAD_DIR=\"$HOME/\"\n", h + "/Downloads"},
      {"relative value ignored", h, std::nullopt, "XDG_DOWNLOAD_DIR=\"dl\"\n", h + "/Downloads"},
      {"other keys only", h, std::nullopt, "XDG_MUSIC_DIR=\"$HOME/M\"\n", h + "/Downloads"},
      {"no HOME", std::nullopt, std::nullopt, std::nullopt, "environment variable not found"},
      {"no HOME, absolute value", std::nullopt, config.string(), "XDG_DOWNLOAD_DIR=\"/srv/dl\"\n", "/srv/dl"},
      {"HOME not text", "/home/\xff", std::nullopt, std::nullopt,
       "environment variable was not valid unicode: \"/home/\\xff\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both trees go before each row, or the user-dirs.dirs of an earlier row would answer for a
    // row that has none.
    fs::remove_all(home);
    fs::remove_all(config);
    ScopedEnv home_env("HOME", row.home);
    ScopedEnv config_env("XDG_CONFIG_HOME", row.xdg_config);
    if (row.user_dirs) {
      // For the relative XDG_CONFIG_HOME the file is put in the `config` tree, where an ignored
      // variable does not lead. The lookup goes to home/.config instead, finds nothing and ends at
      // Downloads.
      write_text((row.xdg_config ? config : home / ".config") / "user-dirs.dirs",
                 *row.user_dirs);
    }
    Result<fs::path> got = download_folder();
    // One column serves both outcomes: the path on success, the error text otherwise.
    EXPECT_EQ(got ? got->string() : got.error(), row.want);
  }
}

TEST(UserFoldersTest, DownloadFolderIsReadAtEachCall) {
  TempDir dir;
  ScopedEnv home("HOME", dir.path().string());
  ScopedEnv config("XDG_CONFIG_HOME", std::nullopt);
  EXPECT_EQ(*download_folder(), dir.path() / "Downloads");
  // The environment stays the same between the two calls and only the file is new, so a remembered
  // first answer would fail the next check.
  write_text(dir.path() / ".config/user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Later\"\n");
  EXPECT_EQ(*download_folder(), dir.path() / "Later");
}

TEST(UserFoldersTest, SystemNameIsThePrettyNameOfTheFirstFileThatGivesOne) {
  TempDir dir;
  const fs::path etc = dir.path() / "etc-os-release";
  const fs::path lib = dir.path() / "lib-os-release";
  const fs::path files[] = {etc, lib};
  // Neither file exists yet; a file that cannot be opened is passed over like one without the key.
  EXPECT_EQ(system_name_from(files), "unknown");
  write_text(lib, "NAME=Debian\nPRETTY_NAME='Debian GNU/Linux 12 (bookworm)'\n");
  EXPECT_EQ(system_name_from(files), "Debian GNU/Linux 12 (bookworm)");
  // The commented line must not count, and the escaped quotes must come out as plain ones.
  write_text(etc, "ID=x\n# PRETTY_NAME=\"commented\"\nPRETTY_NAME=\"Fedora \\\"Linux\\\" 41\"\n");
  EXPECT_EQ(system_name_from(files), "Fedora \"Linux\" 41");
  write_text(etc, "PRETTY_NAME=Arch\n");
  EXPECT_EQ(system_name_from(files), "Arch");
  // `etc` now exists but gives no name, so the answer comes from `lib`, still as written above.
  write_text(etc, "NAME=NoPretty\n");
  EXPECT_EQ(system_name_from(files), "Debian GNU/Linux 12 (bookworm)");
}

}  // namespace
}  // namespace quillon
