// Release versions: semantic versions "MAJOR.MINOR.PATCH", optionally followed by "-" and dot-separated
// pre-release identifiers and by "+" and build metadata. Build metadata is kept out of the ordering.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quillon {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> prerelease;  // empty for a release
};

// nullopt unless `text` is exactly a semantic version (no leading "v", no spaces, no leading zeros in
// numbers).
std::optional<SemVer> parse_semver(std::string_view text);

// Semantic-version precedence: negative when a < b, 0 when equal, positive when a > b. A pre-release
// is below its release; numeric identifiers compare as numbers and below alphanumeric ones, which
// compare as ASCII text; a shorter list of otherwise equal identifiers is lower.
int compare_semver(const SemVer& a, const SemVer& b);

}  // namespace quillon
