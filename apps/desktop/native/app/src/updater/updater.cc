/*
 * Asks the release endpoint for a newer version and fetches its package. create accepts a
 * configuration, check turns the manifest into a Release for this platform, and download takes
 * that Release and returns the bytes once signature and version both match. Failures come back as
 * error texts, and "nothing newer" is an empty optional.
 */
#include "updater/updater.h"

#include <chrono>

#include "updater/minisign_signature.h"
#include "updater/semver.h"
#include "updater/update_manifest.h"

namespace quillon {
namespace {

constexpr std::chrono::seconds kManifestTimeout{60};
constexpr std::chrono::seconds kPackageTimeout{30 * 60};

bool success(long status) { return status >= 200 && status < 300; }

}  // namespace

// An Updater is built only with a decoded key and an endpoint that url_refusal accepts, so a bad
// configuration fails before any request.
Result<Updater> Updater::create(const UpdaterConfig& config) {
  const std::optional<MinisignPublicKey> key = decode_configured_pubkey(config.pubkey);
  if (!key) return make_error("no usable minisign public key is configured");
  if (config.endpoint.empty()) return make_error("no release endpoint is configured");
  if (std::optional<std::string> refusal = url_refusal(config.endpoint)) return make_error(*refusal);
  return Updater(config, *key);
}

Result<std::optional<Release>> Updater::check(std::string_view current_version, std::stop_token stop) const {
  const std::optional<SemVer> current = parse_semver(current_version);
  if (!current) return make_error("the running version is not a semantic version: " + std::string(current_version));
  QUILLON_TRY_ASSIGN(HttpResponse response,
                     http_get(config_.endpoint, {kMaxManifestBytes, kManifestTimeout, std::move(stop)}, config_.http));
  // Must precede the test below: 204 also counts as success, and its empty body would then fail as
  // a manifest.
  if (response.status == 204) return std::optional<Release>();
  if (!success(response.status)) {
    return make_error("Manifest request failed with status: " + std::to_string(response.status));
  }
  QUILLON_TRY_ASSIGN(UpdateManifest manifest, parse_update_manifest(response.body));
  // Compared before the platform lookup, so a missing package is an error only for a newer
  // release.
  if (compare_semver(manifest.semver, *current) <= 0) return std::optional<Release>();

  const auto package = manifest.platforms.find(kUpdatePlatform);
  if (package == manifest.platforms.end()) {
    return make_error("release " + manifest.version + " has no package for " + std::string(kUpdatePlatform));
  }
  return std::optional<Release>(Release{std::string(current_version), manifest.version, manifest.notes,
                                        manifest.pub_date, package->second.url, package->second.signature});
}

Result<std::string> Updater::download(const Release& release, std::stop_token stop) const {
  QUILLON_TRY_ASSIGN(HttpResponse response,
                     http_get(release.url, {kMaxPackageBytes, kPackageTimeout, std::move(stop)}, config_.http));
  if (!success(response.status)) {
    return make_error("Download request failed with status: " + std::to_string(response.status));
  }
  // The signature covers the downloaded bytes, and its comment must equal the release's version as
  // text. A valid signature for 0.1.2 therefore cannot pass an old package off as 0.2.0.
  QUILLON_TRY_ASSIGN(const std::string trusted_comment, verify_minisign(key_, release.signature, response.body));
  if (trusted_comment != release.version) {
    return make_error("the signature is for version \"" + trusted_comment + "\", not " + release.version);
  }
  return std::move(response.body);
}

}  // namespace quillon
