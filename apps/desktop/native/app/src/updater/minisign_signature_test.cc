#include "updater/minisign_signature.h"

#include <gtest/gtest.h>

#include "updater/updater_config.h"
#include "updater/updater_test_support.h"

namespace quillon {
namespace {

struct MinisignSignatureTest : ::testing::Test {
  static void SetUpTestSuite() {
    keys = new test::MinisignKeys();
    other_keys = new test::MinisignKeys();
  }
  static void TearDownTestSuite() {
    delete keys;
    delete other_keys;
  }
  static MinisignPublicKey key() { return *decode_configured_pubkey(keys->pubkey_config()); }

  static inline test::MinisignKeys* keys = nullptr;
  static inline test::MinisignKeys* other_keys = nullptr;
  const std::string package = "#!/bin/sh\necho quillon 0.2.0\n";
};

// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& text, int index, const std::string& line) {
  std::string out;
  std::size_t pos = 0;
  for (int i = 0; pos < text.size(); ++i) {
    const std::size_t end = text.find('\n', pos);
    out += (i == index ? line : text.substr(pos, end - pos)) + "\n";
    pos = end + 1;
  }
  return out;
}

TEST_F(MinisignSignatureTest, VerifiesBothFormsAndReturnsTheTrustedComment) {
  for (bool legacy : {false, true}) {
    const std::string signature = keys->sign(package, "0.2.0", legacy);
    const Result<MinisignSignature> parsed = parse_minisign_signature(signature);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed->prehashed, !legacy);
    const Result<std::string> comment = verify_minisign(key(), signature, package);
    ASSERT_TRUE(comment.ok()) << comment.error();
    EXPECT_EQ(*comment, "0.2.0");
  }
  std::string crlf = keys->sign(package, "0.2.0");
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
  EXPECT_TRUE(verify_minisign(key(), crlf, package).ok());
}

TEST_F(MinisignSignatureTest, RefusesWhatTheKeyDidNotSign) {
  const std::string good = keys->sign(package, "0.2.0");
  const std::string legacy = keys->sign(package, "0.2.0", true);
  struct Case {
    const char* name;
    std::string signature;
    std::string bytes;
    const char* error_start;
  };
  const Case cases[] = {
      {"tampered package", good, package + " ", "signature does not match the package"},
      {"tampered package, legacy", legacy, "x" + package.substr(1), "signature does not match the package"},
      {"another key", other_keys->sign(package, "0.2.0"), package, "signature made with key "},
      {"edited trusted comment", with_line(good, 2, "trusted comment: 0.3.0"), package,
       "the signature's trusted comment is not signed by the key"},
      {"empty", "", package, "not a minisign signature file"},
      {"three lines", good.substr(0, good.rfind('\n', good.size() - 2) + 1), package, "not a minisign signature file"},
      {"not base64", with_line(good, 1, "RUT!"), package, "malformed minisign signature"},
      {"unknown algorithm", with_line(good, 1, test::base64("Xx" + std::string(72, 'a'))), package,
       "unsupported minisign signature algorithm"},
      {"short global signature", with_line(good, 3, test::base64("abc")), package,
       "malformed minisign global signature"},
  };
  for (const Case& c : cases) {
    const Result<std::string> result = verify_minisign(key(), c.signature, c.bytes);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_TRUE(result.error().starts_with(c.error_start)) << c.name << ": " << result.error();
  }
}

}  // namespace
}  // namespace quillon
