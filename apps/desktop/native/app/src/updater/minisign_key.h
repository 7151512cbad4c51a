// Minisign public keys, the form release signatures are checked against: a key file is an
// "untrusted comment: ..." line followed by a line of standard base64 that decodes to 42 bytes, the
// signature algorithm "Ed", the 8-byte key id and the 32-byte Ed25519 public key.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace quillon {

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> public_key{};
};

// Calls sodium_init once per process; thread-safe.
void ensure_sodium_ready();

// The first `count` lines of a key or signature file, without their line ends (a carriage return
// before a line feed included); fewer when the text ends first.
std::vector<std::string_view> minisign_first_lines(std::string_view text, std::size_t count);
// `text` without ASCII white space at both ends.
std::string_view trim_ascii_spaces(std::string_view text);

// The bytes of standard (padded) base64 text, nullopt when it is not exactly that.
std::optional<std::string> decode_standard_base64(std::string_view text);

// The key of a key file's text; nullopt when the text is not a minisign Ed25519 public-key file.
// Lines may end in "\r\n"; white space around the key line is ignored and lines after it are not read.
std::optional<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);

}  // namespace quillon
