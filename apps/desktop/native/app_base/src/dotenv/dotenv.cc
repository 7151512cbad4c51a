/*
 * Turns `.env` text into process environment variables in three stages: a whole-file read that
 * yields nothing unless the bytes are valid UTF-8, a line parser that works on views into that
 * text, and a filter that checks each name before it is set. The search ends at the first file
 * that reads, even when that file sets nothing. The trimming helpers step over whole characters,
 * not bytes, so the UTF-8 check has to come before them.
 */
#include "dotenv/dotenv.h"

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include "config/environment.h"

namespace quillon {
namespace {

// The closing underscore is part of the match: QUILLON_DEBUGX does not begin with this prefix and
// may be set from a file.
constexpr std::string_view kEnvOnlyPrefix = "QUILLON_DEBUG_";

// Decodes the UTF-8 character starting at `at` of valid text; returns its code point and length.
std::pair<std::uint32_t, std::size_t> decode_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<std::uint8_t>(text[at]);
  if (lead < 0x80) return {lead, 1};
  // The lead byte gives the length and how many of its own bits count. For the bytes C2 A0 the
  // length is 2 and the lead leaves 0x02; then (0x02 << 6) | 0x20 gives 0xA0, the no-break space.
  std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
  std::uint32_t cp = lead & (length == 2 ? 0x1Fu : length == 3 ? 0x0Fu : 0x07u);
  for (std::size_t k = 1; k < length && at + k < text.size(); ++k) {
    cp = (cp << 6) | (static_cast<std::uint8_t>(text[at + k]) & 0x3Fu);
  }
  return {cp, length};
}

// The Unicode White_Space property.
bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

// The start of the last character of valid UTF-8 text ending at `end`.
std::size_t last_char_start(std::string_view text, std::size_t end) {
  // `end` must be above zero, or this subtraction would wrap. The loop then steps back over
  // continuation bytes (10xxxxxx) to the lead byte.
  std::size_t at = end - 1;
  while (at > 0 && (static_cast<std::uint8_t>(text[at]) & 0xC0u) == 0x80u) --at;
  return at;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    auto [cp, length] = decode_at(text, begin);
    if (!is_white_space(cp)) break;
    begin += length;
  }
  std::size_t end = text.size();
  // For text that is all white space the first loop has already moved `begin` to the end, so this
  // loop does not run and the result is empty.
  while (end > begin) {
    const std::size_t at = last_char_start(text, end);
    if (!is_white_space(decode_at(text, at).first)) break;
    end = at;
  }
  return text.substr(begin, end - begin);
}

std::optional<std::string> read_utf8_file(const std::filesystem::path& path) {
  std::error_code ec;
  // With the error code, a path that cannot be examined counts as not usable instead of throwing.
  // A directory named ".env" is refused here too, and the search goes on to the next folder.
  if (!std::filesystem::is_regular_file(path, ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad() || !is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!is_valid_utf8(text)) return out;
  std::size_t start = 0;
  // With `<=`, text ending in a newline gives one more, empty line, which is skipped. After the
  // last line `start` is size + 1, which ends the loop.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = trim(line.substr(0, eq));
    const std::string_view value = trim(line.substr(eq + 1));
    if (key.empty() || value.empty()) continue;
    if (key.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) continue;
    out.emplace_back(std::string(key), std::string(value));
  }
  return out;
}

bool dotenv_may_set(std::string_view name) {
  // Both ends must match: QUILLON_PROXY_URL is refused, QUILLON_PROXY_URLS is not.
  if (name.starts_with("QUILLON_") && name.ends_with("_URL")) return false;  // where requests go
  return !name.starts_with(kEnvOnlyPrefix) && name != "QUILLON_MODEL_HUB" && name != "QUILLON_CA_FILE";
}

void apply_dotenv(std::string_view text) {
  for (const auto& [key, value] : parse_dotenv(text)) {
    if (!dotenv_may_set(key)) continue;
    // Asked afresh for each pair, so a key set by an earlier line is found here and its repeat is
    // skipped.
    if (std::getenv(key.c_str()) != nullptr) continue;
    ::setenv(key.c_str(), value.c_str(), /*overwrite=*/0);
  }
}

void load_dotenv(const std::filesystem::path& working_folder) {
  for (const char* candidate : {".env", "../.env", "../../.env", "../../../.env"}) {
    if (auto text = read_utf8_file(working_folder / candidate)) {
      apply_dotenv(*text);
      return;
    }
  }
}

}  // namespace quillon
