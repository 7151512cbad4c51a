// The updater component: asks the release endpoint for a newer release, downloads its package for
// this platform and verifies it against the configured minisign key. Nothing is written to disk here;
// a package leaves the component only as bytes whose signature verified.
//
// Version binding: release packages are signed with `minisign -S -t "<version>"`, so the trusted
// comment, which the key's global signature covers, is exactly the release's version text. A package
// is accepted only when that comment equals the manifest's "version" byte for byte; an older signed
// package served under a newer version is refused.
#pragma once

#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "updater/minisign_key.h"
#include "updater/updater_config.h"
#include "util/result.h"

namespace quillon {

inline constexpr std::size_t kMaxManifestBytes = std::size_t{1} << 20;     // 1 MiB
inline constexpr std::size_t kMaxPackageBytes = std::size_t{512} << 20;    // 512 MiB

// A newer release found by a check.
struct Release {
  std::string current_version;
  std::string version;
  std::string notes;
  std::string pub_date;
  std::string url;        // of this platform's package
  std::string signature;  // its .minisig text
};

class Updater {
 public:
  // Fails when the key is not a usable minisign public key or the endpoint is missing or not allowed.
  static Result<Updater> create(const UpdaterConfig& config);

  // The release when the endpoint offers one newer than `current_version`; nullopt when there is none
  // (or the endpoint answers 204 No Content). Errors: the request, its status, the manifest, a newer
  // release without a package for this platform.
  // A stop request ends the request with an error.
  Result<std::optional<Release>> check(std::string_view current_version, std::stop_token stop = {}) const;

  // The package's bytes once their signature verified and its trusted comment names the release's
  // version. A non-success status gives "Download request failed with status: {status}".
  Result<std::string> download(const Release& release, std::stop_token stop = {}) const;

 private:
  Updater(UpdaterConfig config, MinisignPublicKey key) : config_(std::move(config)), key_(key) {}

  UpdaterConfig config_;
  MinisignPublicKey key_;
};

}  // namespace quillon
