/*
 * Checks the key parser first on hand-built bytes, then the enabled check on whole JSON entries.
 * The hand-built key has known byte values, so a wrong offset shows up as a wrong number, and each
 * refused text is a small departure from an accepted form. The one entry expected to enable the
 * updater wraps a key from the real minisign tool, which must therefore be on the PATH.
 */
#include "updater/updater_config.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <string>

#include "platform_testing/test_support.h"
#include "updater/minisign_key.h"
#include "app_testing/updater_test_support.h"

namespace quillon {
namespace {

using nlohmann::json;
using test::base64;


// A fresh key file made by the minisign tool.
std::string generated_key_file(const test::TempDir& dir) {
  const std::string pub = (dir.path() / "k.pub").string();
  const std::string key = (dir.path() / "k.key").string();
  // -W makes a key without a password, so the tool doesn't stop to prompt for one.
  const std::string command = "minisign -G -W -p " + test::shell_quote(pub) + " -s " +
                              test::shell_quote(key) + " >/dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return test::read_file(pub);
}

// 42 bytes: "Ed", key id 1..8, public key 101..132.
std::string key_bytes(std::string algorithm = "Ed") {
  std::string bytes = algorithm;
  for (int i = 1; i <= 8; ++i) bytes += static_cast<char>(i);
  for (int i = 101; i <= 132; ++i) bytes += static_cast<char>(i);
  return bytes;
}

TEST(MinisignKey, ParsesKeyIdAndPublicKey) {
  // The CRLF endings and trailing spaces are deliberate: the parser has to accept both around the
  // key line.
  const auto key = parse_minisign_public_key("untrusted comment: minisign public key 0807060504030201\r\n" +
                                             base64(key_bytes()) + "  \r\n");
  ASSERT_TRUE(key.has_value());
  EXPECT_EQ(key->key_id[0], 1);
  EXPECT_EQ(key->key_id[7], 8);
  EXPECT_EQ(key->public_key[0], 101);
  // 132 is above 127, so this also fails if the bytes are kept as signed char, where it would read
  // -124.
  EXPECT_EQ(key->public_key[31], 132);
}

TEST(MinisignKey, RefusesOtherTexts) {
  const std::string good = base64(key_bytes());
  // 41 bytes still encode to 56 characters, the last being "=", just as long as the good 42-byte
  // key, so only the decoded length gives it away.
  const std::string too_short = base64(key_bytes().substr(0, 41));
  const std::string texts[] = {
      "",
      "untrusted comment: x",                               // no key line
      good + "\n",                                          // no comment line
      "comment: x\n" + good,                                // not the comment prefix
      "untrusted comment: x\n" + too_short,                 // 41 bytes
      "untrusted comment: x\n" + base64(key_bytes("ED")),   // another algorithm
      "untrusted comment: x\n" + good.substr(0, 55) + "!",  // not base64
  };
  for (const std::string& text : texts) {
    EXPECT_FALSE(parse_minisign_public_key(text).has_value()) << text;
  }
}

TEST(UpdaterConfig, EnabledOnlyWithAUsableKey) {
  test::TempDir dir;
  const std::string key_file = generated_key_file(dir);
  // Parsed directly first, so a failure of the "generated key" case below points to the JSON or
  // base64 layer, not to the key file.
  ASSERT_TRUE(parse_minisign_public_key(key_file).has_value()) << key_file;

  struct Case {
    const char* name;
    json config;
    bool enabled;
  };
  // Some rows differ from a valid entry in one respect. "YWI=" cut to "YWI" lacks only its
  // padding, and the \xff row has a well-formed key line, so just the UTF-8 check on the comment
  // can refuse it.
  const Case cases[] = {
      {"missing", json(), false},
      {"not an object", json::array({"pubkey"}), false},
      {"pubkey missing", json::object({{"endpoints", json::array()}}), false},
      {"pubkey not a string", json::object({{"pubkey", 42}}), false},
      {"empty", json::object({{"pubkey", ""}}), false},
      {"placeholder", json::object({{"pubkey", "REPLACE_WITH_UPDATER_PUBKEY"}}), false},
      {"bad base64", json::object({{"pubkey", "not base64!"}}), false},
      {"unpadded base64", json::object({{"pubkey", base64("ab").substr(0, 3)}}), false},
      {"not UTF-8", json::object({{"pubkey", base64("untrusted comment: \xff\n" + base64(key_bytes()))}}), false},
      {"not a minisign key", json::object({{"pubkey", base64("untrusted comment: hello\nworld\n")}}), false},
      {"generated key", json::object({{"pubkey", base64(key_file)}}), true},
  };
  for (const Case& c : cases) EXPECT_EQ(updater_enabled(c.config), c.enabled) << c.name;
}

}  // namespace
}  // namespace quillon
