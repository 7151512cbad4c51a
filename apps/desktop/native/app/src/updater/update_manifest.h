// The release manifest the update endpoint serves:
//   {"version": "0.2.0", "notes": "...", "pub_date": "2025-06-01T12:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://.../quillon", "signature": "<base64>"}}}
// "version" is a semantic version; "notes" and "pub_date" are optional texts. Every platform entry
// needs a "url" and a "signature", the standard base64 of the whole .minisig file of the package.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "updater/semver.h"
#include "util/result.h"

namespace quillon {

// The manifest key of this build's packages.
#if defined(__x86_64__)
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";
#elif defined(__aarch64__)
inline constexpr std::string_view kUpdatePlatform = "linux-aarch64";
#else
inline constexpr std::string_view kUpdatePlatform = "linux-unknown";
#endif

struct ReleasePackage {
  std::string url;
  std::string signature;  // the .minisig file's text, decoded from the manifest's base64
};

struct UpdateManifest {
  std::string version;
  SemVer semver;
  std::string notes;
  std::string pub_date;
  std::map<std::string, ReleasePackage, std::less<>> platforms;
};

// The manifest in `json_text`, or what is wrong with it.
Result<UpdateManifest> parse_update_manifest(std::string_view json_text);

}  // namespace quillon
