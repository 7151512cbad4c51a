/*
 * Checks that verify_minisign accepts a proper signature and refuses altered, mislabelled or
 * incomplete ones with the expected error. Signatures come from MinisignKeys test keys and are
 * then edited as text, by with_line or by cutting, before being verified. Two keys are shared by
 * the whole suite: key() is the expected one, and other_keys signs what it has to refuse.
 */
#include "updater/minisign_signature.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "updater/updater_config.h"
#include "app_testing/updater_test_support.h"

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
  // The key passes through decode_configured_pubkey, so these tests depend on that decoding as
  // well.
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
    // Expects the text's last line to end in a line feed too, as the lines of the result do.
    const std::size_t end = text.find('\n', pos);
    out += (i == index ? line : text.substr(pos, end - pos)) + "\n";
    pos = end + 1;
  }
  return out;
}

TEST_F(MinisignSignatureTest, VerifiesThePrehashedFormAndReturnsTheTrustedComment) {
  const std::string signature = keys->sign(package, "0.2.0");
  ASSERT_TRUE(parse_minisign_signature(signature).ok());
  const Result<std::string> comment = verify_minisign(key(), signature, package);
  ASSERT_TRUE(comment.ok()) << comment.error();
  EXPECT_EQ(*comment, "0.2.0");
  std::string crlf = signature;
  // Inserting "\r" moves the line feed to at + 1, so the search resumes at at + 2; from at + 1 it
  // would find the same line feed again.
  for (std::size_t at = crlf.find('\n'); at != std::string::npos; at = crlf.find('\n', at + 2)) crlf.insert(at, "\r");
  EXPECT_TRUE(verify_minisign(key(), crlf, package).ok());
}

// Relabelled "Ed", a real signature of a package verifies under the legacy rule as a signature of that
// package's hash, with the real trusted comment: the legacy form is refused whole.
TEST_F(MinisignSignatureTest, ARelabelledSignatureOfThePackageHashIsRefused) {
  const std::string signature = keys->sign(package, "0.2.0");
  const std::size_t start = signature.find('\n') + 1;
  std::string line = *decode_standard_base64(signature.substr(start, signature.find('\n', start) - start));
  // Turns the label "ED" into "Ed" and leaves the key id and signature bytes as they were.
  line[1] = 'd';
  const std::string relabelled = with_line(signature, 1, test::base64(line));
  unsigned char digest[crypto_generichash_BYTES_MAX];
  // The same unkeyed hash at the same length that verify_minisign computes, so `hash` is exactly
  // the message the signature was made over.
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(package.data()), package.size(),
                     nullptr, 0);
  const std::string hash(reinterpret_cast<const char*>(digest), sizeof digest);

  // Under the legacy rule the relabelled signature would fit `hash`. The refusal comes from
  // parsing, so the error is the same whichever bytes are passed.
  for (const std::string& bytes : {hash, package}) {
    const Result<std::string> result = verify_minisign(key(), relabelled, bytes);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "legacy minisign signatures (Ed) are not accepted");
  }
  // Unlike the relabelled line above, this signature is made in the legacy form from the start,
  // and is refused too.
  const Result<std::string> legacy = verify_minisign(key(), keys->sign(package, "0.2.0", true), package);
  ASSERT_FALSE(legacy.ok());
  EXPECT_EQ(legacy.error(), "legacy minisign signatures (Ed) are not accepted");
}

TEST_F(MinisignSignatureTest, RefusesWhatTheKeyDidNotSign) {
  const std::string good = keys->sign(package, "0.2.0");
  struct Case {
    const char* name;
    std::string signature;
    std::string bytes;
    // Only the start is compared, because the message for another key goes on with the key ids.
    const char* error_start;
  };
  // Each entry is broken in one place so that it reaches the check it names. "Xx" plus 72 bytes
  // makes the full 74, so it passes the length check and fails on the algorithm; "abc" is valid
  // base64 but decodes to 3 bytes instead of 64. For "three lines", the search starts before the
  // final line feed and finds the one ending line three.
  const Case cases[] = {
      {"tampered package", good, package + " ", "signature does not match the package"},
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
