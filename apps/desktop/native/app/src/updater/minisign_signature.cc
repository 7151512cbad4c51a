/*
 * Splits a minisign signature file into its parts and verifies both Ed25519 signatures in it with
 * one public key. verify_minisign parses, compares key ids, checks the signature over the
 * package's hash and then the one over the trusted comment. The comment is returned only after
 * both checks pass, so a caller never gets unverified text from it.
 */
#include "updater/minisign_signature.h"

#include <sodium.h>

#include <algorithm>
#include <optional>
#include <vector>

namespace quillon {
namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
// The trailing space belongs to the prefix: "trusted comment: 0.2.0" gives the comment "0.2.0".
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// The decoded size, 74 bytes; the copies at offsets 2 and 10 rely on it having been checked.
constexpr std::size_t kSignatureLineBytes = 2 + 8 + 64;

std::string hex(const std::array<std::uint8_t, 8>& key_id) {
  // minisign prints key ids as the little-endian number they encode
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  // Goes from the last byte to the first, high half before low half: the bytes 01 02 03 04 05 06
  // 07 08 print as 0807060504030201.
  for (auto byte = key_id.rbegin(); byte != key_id.rend(); ++byte) {
    out += kDigits[*byte >> 4];
    out += kDigits[*byte & 15];
  }
  return out;
}

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

}  // namespace

Result<MinisignSignature> parse_minisign_signature(std::string_view file_text) {
  const std::vector<std::string_view> lines = minisign_first_lines(file_text, 4);
  if (lines.size() < 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix)) {
    return make_error("not a minisign signature file");
  }
  const std::optional<std::string> signature = decode_standard_base64(trim_ascii_spaces(lines[1]));
  if (!signature || signature->size() != kSignatureLineBytes) return make_error("malformed minisign signature");
  const std::optional<std::string> global = decode_standard_base64(trim_ascii_spaces(lines[3]));
  if (!global || global->size() != 64) return make_error("malformed minisign global signature");

  const std::string_view algorithm = std::string_view(*signature).substr(0, 2);
  if (algorithm == "Ed") return make_error("legacy minisign signatures (Ed) are not accepted");
  if (algorithm != "ED") return make_error("unsupported minisign signature algorithm");
  MinisignSignature out;
  std::copy_n(signature->begin() + 2, out.key_id.size(), out.key_id.begin());
  std::copy_n(signature->begin() + 10, out.signature.size(), out.signature.begin());
  // Kept as it stands, without trimming, because the global signature covers these exact bytes.
  out.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global->begin(), out.global_signature.size(), out.global_signature.begin());
  return out;
}

Result<std::string> verify_minisign(const MinisignPublicKey& key, std::string_view signature_file_text,
                                    std::string_view bytes) {
  QUILLON_TRY_ASSIGN(const MinisignSignature sig, parse_minisign_signature(signature_file_text));
  // The id is only a label, and a match proves nothing yet; comparing it first gives a clearer
  // error for a wrong key than a failed signature would.
  if (sig.key_id != key.key_id) {
    return make_error("signature made with key " + hex(sig.key_id) + ", expected key " + hex(key.key_id));
  }
  ensure_sodium_ready();
  unsigned char digest[crypto_generichash_BYTES_MAX];
  // The output length is itself an input of BLAKE2b, so a shorter digest would be a different hash
  // and not a prefix of this one. The null key selects the unkeyed form.
  crypto_generichash(digest, sizeof digest, bytes_of(bytes), bytes.size(), nullptr, 0);
  if (crypto_sign_verify_detached(sig.signature.data(), digest, sizeof digest, key.public_key.data()) != 0) {
    return make_error("signature does not match the package");
  }

  // Rebuilds the signed message: 64 signature bytes, then the comment, 69 bytes for "0.2.0".
  // Including the signature ties the comment to it, so a comment taken from another signature file
  // fails.
  std::string signed_comment(sig.signature.begin(), sig.signature.end());
  signed_comment += sig.trusted_comment;
  if (crypto_sign_verify_detached(sig.global_signature.data(), bytes_of(signed_comment), signed_comment.size(),
                                  key.public_key.data()) != 0) {
    return make_error("the signature's trusted comment is not signed by the key");
  }
  return sig.trusted_comment;
}

}  // namespace quillon
