// Minisign signatures (.minisig files) and their verification with libsodium. A signature file is
//   untrusted comment: <text>
//   <base64: algorithm (2 bytes), key id (8 bytes), Ed25519 signature (64 bytes)>
//   trusted comment: <text>
//   <base64: Ed25519 signature over the 64 signature bytes followed by the trusted comment text>
// Algorithm "Ed" (legacy) signs the file's bytes themselves; "ED" (the default of minisign 0.10 and
// later) signs their BLAKE2b-512 hash.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "updater/minisign_key.h"
#include "util/result.h"

namespace quillon {

struct MinisignSignature {
  bool prehashed = false;  // "ED" rather than "Ed"
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, 64> global_signature{};
};

// The parts of a signature file's text; lines may end in "\r\n", and lines after the fourth are not
// read. The error says what is wrong with the text.
Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Checks that `signature_file_text` was made by `key` over exactly `bytes` and that its trusted
// comment is the one the key signed. Returns the trusted comment, or why the check failed.
Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature_file_text,
                                    std::string_view bytes);

}  // namespace quillon
