/*
 * Checks the loader by its effect on the real process environment: each row brings a variable into
 * a known state, applies some text and reads the variable back. A second test lays out candidate
 * files in a temporary folder tree to check which one is chosen. The last one tests is_valid_utf8
 * directly, because the refusal of whole files rests on it.
 */
#include "dotenv/dotenv.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "config/environment.h"
#include "platform_testing/test_support.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;
using test::TempDir;

// Keeps an unset variable (nullopt) apart from one set to an empty string; the row whose `before`
// is "" depends on that difference.
std::optional<std::string> env(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  return value ? std::optional<std::string>(value) : std::nullopt;
}

TEST(DotenvTest, LinesSetOnlyUnsetVariables) {
  struct Row {
    std::string text;
    std::string name;
    std::optional<std::string> before;  // the environment before loading
    std::optional<std::string> after;
  };
  // The row with a NUL needs its explicit length of 9: built from the bare literal, the string
  // would end after "QLT_A=a" and that value would be accepted. In the `export` row the word
  // becomes part of the variable's name, since the line is split only at "=".
  const Row rows[] = {
      {"QLT_A=value\n", "QLT_A", std::nullopt, "value"},
      {"QLT_A  =  value  \n", "QLT_A", std::nullopt, "value"},
      {"\xc2\xa0\tQLT_A=value\xe2\x80\x83\n", "QLT_A", std::nullopt, "value"},  // Unicode white space
      {"QLT_A=a=b", "QLT_A", std::nullopt, "a=b"},
      {"QLT_A=v\r\n", "QLT_A", std::nullopt, "v"},
      {"QLT_A=\"quoted\" # kept", "QLT_A", std::nullopt, "\"quoted\" # kept"},
      {"QLT_A=$HOME", "QLT_A", std::nullopt, "$HOME"},
      {"QLT_A=first\nQLT_A=second\n", "QLT_A", std::nullopt, "first"},
      {"export QLT_A=v", "export QLT_A", std::nullopt, "v"},
      {"QLT_A=from file", "QLT_A", "", ""},
      {"QLT_A=from file", "QLT_A", "real", "real"},
      {"   # QLT_A=v\n", "QLT_A", std::nullopt, std::nullopt},
      {"#QLT_A=v", "QLT_A", std::nullopt, std::nullopt},
      {"QLT_A\n", "QLT_A", std::nullopt, std::nullopt},
      {"QLT_A=\n", "QLT_A", std::nullopt, std::nullopt},
      {"QLT_A=   \n", "QLT_A", std::nullopt, std::nullopt},
      {"=value\n", "QLT_A", std::nullopt, std::nullopt},
      {std::string("QLT_A=a\0b", 9), "QLT_A", std::nullopt, std::nullopt},
      {"QLT_A=\xff", "QLT_A", std::nullopt, std::nullopt},  // not UTF-8: the whole text is refused
      {"QUILLON_DEBUG_QLT=1\n", "QUILLON_DEBUG_QLT", std::nullopt, std::nullopt},
      {"QUILLON_DEBUG_QLT=1\n", "QUILLON_DEBUG_QLT", "0", "0"},
      {"QUILLON_DEBUGX=1\n", "QUILLON_DEBUGX", std::nullopt, "1"},
      {"QUILLON_MODEL_HUB=http://127.0.0.1:1\n", "QUILLON_MODEL_HUB", std::nullopt, std::nullopt},
      {"QUILLON_CA_FILE=/tmp/ca.pem\n", "QUILLON_CA_FILE", std::nullopt, std::nullopt},
      {"QUILLON_ANTHROPIC_URL=http://127.0.0.1:1\n", "QUILLON_ANTHROPIC_URL", std::nullopt, std::nullopt},
      {"QUILLON_OPENAI_URL=http://127.0.0.1:1\n", "QUILLON_OPENAI_URL", std::nullopt, std::nullopt},
      {"QUILLON_PROXY_URL=http://127.0.0.1:1\n", "QUILLON_PROXY_URL", std::nullopt, std::nullopt},
      {"QUILLON_ANTHROPIC_MODEL=m\n", "QUILLON_ANTHROPIC_MODEL", std::nullopt, "m"},
      {"QUILLON_PROXY_URLS=x\n", "QUILLON_PROXY_URLS", std::nullopt, "x"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // Puts the variable into the row's starting state before the text is applied. Many rows share
    // QLT_A, and a value left over from an earlier row would keep the new one from being set.
    ScopedEnv guard(row.name, row.before);
    apply_dotenv(row.text);
    EXPECT_EQ(env(row.name), row.after);
  }
}

// A file that cannot be used is passed over, but a readable one ends the search even without the
// wanted key: in the OTHER_QLT row the file in w/1 is not reached, so QLT_DOT stays unset. A
// ".env" in the temporary folder itself lies four levels above the working folder, one beyond the
// last candidate.
TEST(DotenvTest, FirstReadableCandidateUpToThreeFoldersUpWins) {
  // The working folder is w/1/2/3; its candidates are 3/.env, 2/.env, 1/.env and w/.env.
  struct File {
    std::string at;  // relative to the temporary folder
    std::string text;
  };
  struct Row {
    std::vector<File> files;
    std::optional<std::string> value;
  };
  const Row rows[] = {
      {{{"w/1/2/3/.env", "QLT_DOT=here"}, {"w/1/2/.env", "QLT_DOT=parent"}}, "here"},
      {{{"w/1/2/3/.env", "QLT_DOT=\xff"}, {"w/1/2/.env", "QLT_DOT=parent"}}, "parent"},
      {{{"w/1/2/3/.env/", ""}, {"w/1/.env", "QLT_DOT=grandparent"}}, "grandparent"},
      {{{"w/1/2/.env", "OTHER_QLT=1"}, {"w/1/.env", "QLT_DOT=grandparent"}}, std::nullopt},
      {{{"w/.env", "QLT_DOT=three up"}}, "three up"},
      {{{".env", "QLT_DOT=four up"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Row& row : rows) {
    // A new folder for each row, so that files of one row cannot be found by the next.
    TempDir dir;
    fs::create_directories(dir.path() / "w/1/2/3");
    for (const File& file : row.files) {
      // A trailing slash marks an entry to be made as a directory, which the loader must skip
      // because it is not a regular file.
      if (file.at.ends_with('/')) {
        fs::create_directories(dir.path() / file.at);
      } else {
        test::write_file(dir.path() / file.at, file.text);
      }
    }
    ScopedEnv guard("QLT_DOT", std::nullopt);
    // One row makes the loader set this variable as well, so it too has to start unset.
    ScopedEnv other("OTHER_QLT", std::nullopt);
    load_dotenv(dir.path() / "w/1/2/3");
    EXPECT_EQ(env("QLT_DOT"), row.value) << (row.files.empty() ? "(none)" : row.files.front().at);
  }
}

TEST(DotenvTest, Utf8Validity) {
  struct Row {
    std::string text;
    bool valid;
  };
  // The rows sit at the edges of the encoding: F4 8F BF BF is U+10FFFF, the last code point, and
  // F4 90 80 80 would be one more. C0 AF and E0 80 AF are overlong forms of "/", ED A0 80 is the
  // surrogate U+D800, C3 alone is cut short, and the 80 after "a" has no lead byte.
  const Row rows[] = {
      {"", true},           {"plain", true},       {"\xc3\xa9", true},     {"\xf4\x8f\xbf\xbf", true},
      {"\xff", false},      {"\xc0\xaf", false},   {"\xe0\x80\xaf", false}, {"\xed\xa0\x80", false},
      {"\xf4\x90\x80\x80", false}, {"\xc3", false}, {"a\x80", false},
  };
  for (const Row& row : rows) EXPECT_EQ(is_valid_utf8(row.text), row.valid) << ::testing::PrintToString(row.text);
}

}  // namespace
}  // namespace quillon
