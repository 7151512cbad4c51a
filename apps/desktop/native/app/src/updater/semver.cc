/*
 * Parses version text strictly into a SemVer and orders two of them. Parsing cuts from the right:
 * build part first, then prerelease, then the three core numbers, and a bad part anywhere gives
 * nullopt. The build part is checked and then dropped, so versions differing only there compare
 * equal. Comparison relies on parsing having refused leading zeros in numeric prerelease parts.
 */
#include "updater/semver.h"

#include <algorithm>
#include <charconv>

namespace quillon {
namespace {

bool all_digits(std::string_view text) {
  // The empty check is needed because all_of is true for an empty range.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_identifier_char(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// A number without leading zeros that fits 64 bits.
std::optional<std::uint64_t> parse_number(std::string_view text) {
  if (!all_digits(text) || (text.size() > 1 && text[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  // from_chars reports overflow, so 18446744073709551616, one above the 64-bit maximum, is refused
  // and not wrapped.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits at '.', keeping empty parts so that "1..2" is refused.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    // Empty text still gives one empty part, which is why "1.2.3-" is refused.
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

bool valid_identifiers(const std::vector<std::string_view>& parts, bool numbers_strict) {
  for (std::string_view part : parts) {
    if (part.empty() || !std::all_of(part.begin(), part.end(), is_identifier_char)) return false;
    // Strict for prerelease parts only: "1.0.0-01" is refused and "1.0.0+01" accepted. "0a" passes
    // either way, since it isn't all digits.
    if (numbers_strict && all_digits(part) && part.size() > 1 && part[0] == '0') return false;
  }
  return true;
}

int compare_identifier(const std::string& a, const std::string& b) {
  const bool a_number = all_digits(a), b_number = all_digits(b);
  if (a_number && b_number) {
    // Comparing lengths first avoids converting to integers, so numbers of any size work: "9"
    // comes before "10", and equal lengths sort correctly as text.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros
    return a.compare(b);
  }
  // A numeric part ranks below one with letters: "1" comes before "alpha".
  if (a_number != b_number) return a_number ? -1 : 1;
  return a.compare(b);
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  // The build part goes first because it may contain '-': "1.0.0+a-b" has no prerelease.
  const std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) {
    if (!valid_identifiers(split_dots(text.substr(plus + 1)), false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  SemVer version;
  // Only the first dash separates; in "1.0.0-a-b" the prerelease is "a-b".
  const std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    const std::vector<std::string_view> parts = split_dots(text.substr(dash + 1));
    if (!valid_identifiers(parts, true)) return std::nullopt;
    version.prerelease.assign(parts.begin(), parts.end());
    text = text.substr(0, dash);
  }
  const std::vector<std::string_view> core = split_dots(text);
  if (core.size() != 3) return std::nullopt;
  const auto major = parse_number(core[0]), minor = parse_number(core[1]), patch = parse_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

int compare_semver(const SemVer& a, const SemVer& b) {
  if (a.major != b.major) return a.major < b.major ? -1 : 1;
  if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
  if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
  if (a.prerelease.empty() || b.prerelease.empty()) {
    // A release ranks above its own prereleases: 1.0.0 is newer than 1.0.0-rc.1.
    return a.prerelease.empty() == b.prerelease.empty() ? 0 : (a.prerelease.empty() ? 1 : -1);
  }
  const std::size_t common = std::min(a.prerelease.size(), b.prerelease.size());
  for (std::size_t i = 0; i < common; ++i) {
    const int order = compare_identifier(a.prerelease[i], b.prerelease[i]);
    // compare_identifier may return any size of number, so the result is reduced to -1 or 1.
    if (order != 0) return order < 0 ? -1 : 1;
  }
  if (a.prerelease.size() == b.prerelease.size()) return 0;
  // With all shared parts equal, the shorter list is older: 1.0.0-alpha comes before
  // 1.0.0-alpha.1.
  return a.prerelease.size() < b.prerelease.size() ? -1 : 1;
}

}  // namespace quillon
