// Minisign signatures (.minisig files) and their verification with libsodium. A signature file is
//   untrusted comment: <text>
//   <base64: algorithm (2 bytes), key id (8 bytes), Ed25519 signature (64 bytes)>
//   trusted comment: <text>
//   <base64: Ed25519 signature over the 64 signature bytes followed by the trusted comment text>
// Only algorithm "ED" (prehashed: the signature covers the file's BLAKE2b-512 hash, the default of
// minisign 0.10 and later, and what releases are signed with) is accepted. The legacy "Ed" form signs
// the bytes themselves, so a relabelled "ED" signature of a package would verify as an "Ed" signature
// of that package's 64-byte hash, trusted comment and all.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "updater/minisign_key.h"
#include "util/result.h"

namespace quillon {

struct MinisignSignature {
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
