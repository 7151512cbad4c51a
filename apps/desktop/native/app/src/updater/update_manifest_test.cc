/*
 * Checks the manifest parser on a full manifest and on a table of broken ones. Manifests are
 * mostly built as JSON values and dumped, while the broken top-level cases are written as raw
 * text. Each failure is matched by its exact message, so a change of wording or of the order of
 * checks shows up here.
 */
#include "updater/update_manifest.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app_testing/updater_test_support.h"

namespace quillon {
namespace {

using nlohmann::json;

// Everything around `package` is valid, so an error can come only from the package entry.
json manifest_with(const json& package) {
  return {{"version", "0.2.0"}, {"platforms", {{"linux-x86_64", package}}}};
}

TEST(UpdateManifest, ReadsTheReleaseAndDecodesSignatures) {
  // The second platform is a foreign one, to show that entries other than this build's are kept as
  // well.
  const json manifest = {{"version", "0.2.0-beta.1"},
                         {"notes", "Faster start"},
                         {"pub_date", "2025-06-01T12:00:00Z"},
                         {"platforms",
                          {{"linux-x86_64", {{"url", "https://r.example/q"}, {"signature", test::base64("sig\n")}}},
                           {"darwin-aarch64", {{"url", "https://r.example/m"}, {"signature", test::base64("m")}}}}}};
  const Result<UpdateManifest> parsed = parse_update_manifest(manifest.dump());
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_EQ(parsed->version, "0.2.0-beta.1");
  // The pre-release part is split at its dots, and "1" remains text.
  EXPECT_EQ(parsed->semver.prerelease, (std::vector<std::string>{"beta", "1"}));
  EXPECT_EQ(parsed->notes, "Faster start");
  EXPECT_EQ(parsed->pub_date, "2025-06-01T12:00:00Z");
  ASSERT_EQ(parsed->platforms.size(), 2u);
  EXPECT_EQ(parsed->platforms.at("linux-x86_64").url, "https://r.example/q");
  // The decoded signature keeps its final newline.
  EXPECT_EQ(parsed->platforms.at("linux-x86_64").signature, "sig\n");
}

TEST(UpdateManifest, MissingOrMalformedPartsAreErrors) {
  const std::string sig = test::base64("sig");
  struct Case {
    std::string text;
    const char* error;
  };
  // Each text is sound up to the part under test, because the parser stops at the first error. A
  // url of 7 is reported as missing rather than mistyped. The last signature but one is plain text
  // whose spaces and colon are outside the base64 alphabet.
  const Case cases[] = {
      {"not json", "release manifest is not a JSON object"},
      {"[]", "release manifest is not a JSON object"},
      {R"({"platforms": {}})", "release manifest has no version"},
      {R"({"version": "v0.2.0", "platforms": {}})", "release manifest version is not a semantic version: v0.2.0"},
      {R"({"version": "0.2.0", "notes": 3, "platforms": {}})",
       "release manifest has notes or pub_date that are not text"},
      {R"({"version": "0.2.0"})", "release manifest has no platforms"},
      {manifest_with({{"signature", sig}}).dump(), "release manifest: platform linux-x86_64 has no url"},
      {manifest_with({{"url", 7}, {"signature", sig}}).dump(), "release manifest: platform linux-x86_64 has no url"},
      {manifest_with({{"url", "https://r/q"}}).dump(), "release manifest: platform linux-x86_64 has no signature"},
      {manifest_with({{"url", "https://r/q"}, {"signature", "untrusted comment: x"}}).dump(),
       "release manifest: platform linux-x86_64 has a signature that is not base64"},
      {manifest_with("https://r/q").dump(), "release manifest: platform linux-x86_64 is not an object"},
  };
  for (const Case& c : cases) {
    const Result<UpdateManifest> parsed = parse_update_manifest(c.text);
    // An unexpected success leaves the test here, before an error is read from it.
    ASSERT_FALSE(parsed.ok()) << c.text;
    EXPECT_EQ(parsed.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace quillon
