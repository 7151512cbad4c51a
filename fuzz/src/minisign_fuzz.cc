// Minisign key and signature files from outside: the text read as a public key, as a signature, and
// checked against the release key over the bytes that key signed; a text that reads as a key checks the
// release signature. Only the true key and the true signature together may verify.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "fuzz_check.h"
#include "release_key.h"
#include "updater/minisign_key.h"
#include "updater/minisign_signature.h"

namespace {

using namespace quillon;

const MinisignPublicKey& release_key() {
  static const MinisignPublicKey key = *parse_minisign_public_key(fuzzing::kReleasePublicKeyFile);
  return key;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text = fuzzing::as_text(data, size);

  if (const std::optional<MinisignPublicKey> key = parse_minisign_public_key(text)) {
    const bool same_key = key->key_id == release_key().key_id && key->public_key == release_key().public_key;
    const Result<std::string> verified = verify_minisign(*key, fuzzing::kReleaseSignatureFile, fuzzing::kSignedBytes);
    FUZZ_CHECK(verified.ok() == same_key);
  }

  const Result<MinisignSignature> signature = parse_minisign_signature(text);
  const Result<std::string> verified = verify_minisign(release_key(), text, fuzzing::kSignedBytes);
  if (verified) {
    FUZZ_CHECK(signature.ok());
    FUZZ_CHECK(verified.value() == signature->trusted_comment);
  }
  // The same signature over other bytes never verifies.
  if (size > 0) {
    FUZZ_CHECK(!verify_minisign(release_key(), text, fuzzing::kSignedBytes.substr(1)).ok());
  }
  return 0;
}
