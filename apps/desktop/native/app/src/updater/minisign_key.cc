/*
 * Parses minisign public keys and provides the line, trimming and base64 helpers that signature
 * parsing shares. A key's text is cut into lines, the second line is trimmed and decoded, and the
 * bytes are split at fixed offsets. The line and trim helpers return views into the caller's text,
 * which has to outlive them.
 */
#include "updater/minisign_key.h"

#include <sodium.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillon {
namespace {

constexpr std::string_view kCommentPrefix = "untrusted comment:";
constexpr std::size_t kKeyBytes = 42;

}  // namespace

std::vector<std::string_view> minisign_first_lines(std::string_view text, std::size_t count) {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;
  // A final line feed adds no empty line: "a\nb\n" with a count of 4 gives two lines.
  while (lines.size() < count && pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    pos = end + 1;
  }
  return lines;
}

std::string_view trim_ascii_spaces(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // For "  ab " the first kept index is 2 and the last is 3, giving length 2.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

void ensure_sodium_ready() {
  [[maybe_unused]] static const int ready = sodium_init();
}

std::optional<std::string> decode_standard_base64(std::string_view text) {
  ensure_sodium_ready();
  // An upper bound, cut to the real length below: 56 characters reserve 45 bytes for the 42 of a
  // key.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  // Without an end pointer libsodium refuses anything left over after the padding.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                        nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text) {
  const std::vector<std::string_view> lines = minisign_first_lines(file_text, 2);
  if (lines.size() < 2 || !lines[0].starts_with(kCommentPrefix)) return std::nullopt;
  const std::optional<std::string> bytes = decode_standard_base64(trim_ascii_spaces(lines[1]));
  if (!bytes || bytes->size() != kKeyBytes || bytes->compare(0, 2, "Ed") != 0) return std::nullopt;
  MinisignPublicKey key;
  // The key id starts after the two algorithm bytes and the public key at 2 + 8 = 10. Since 10 +
  // 32 = 42, the size check above keeps both copies in range.
  std::copy_n(bytes->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(bytes->begin() + 10, key.public_key.size(), key.public_key.begin());
  return key;
}

}  // namespace quillon
