// The update manifest as the update endpoint could serve it, and what the updater does with a manifest
// that reads: compares its version, reads each package's signature and checks it against the release
// key over the bytes that key signed.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_check.h"
#include "release_key.h"
#include "updater/minisign_key.h"
#include "updater/minisign_signature.h"
#include "updater/semver.h"
#include "updater/update_manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quillon;
  static const MinisignPublicKey key = *parse_minisign_public_key(fuzzing::kReleasePublicKeyFile);

  const Result<UpdateManifest> manifest = parse_update_manifest(fuzzing::as_text(data, size));
  if (!manifest) return 0;
  const std::optional<SemVer> version = parse_semver(manifest->version);
  FUZZ_CHECK(version.has_value());
  FUZZ_CHECK(compare_semver(*version, manifest->semver) == 0);
  // Ordering against other versions is antisymmetric.
  const auto sign = [](int n) { return (n > 0) - (n < 0); };
  for (const std::string_view other : {"0.1.3", "1.0.0-rc.1", "1.0.0-rc.1.2", "1.0.0-alpha", "1.0.0"}) {
    const SemVer against = *parse_semver(other);
    FUZZ_CHECK(sign(compare_semver(*version, against)) == -sign(compare_semver(against, *version)));
  }
  for (const auto& [platform, package] : manifest->platforms) {
    (void)parse_minisign_signature(package.signature);
    (void)verify_minisign(key, package.signature, fuzzing::kSignedBytes);
  }
  return 0;
}
