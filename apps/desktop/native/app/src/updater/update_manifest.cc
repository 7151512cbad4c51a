/*
 * Turns the manifest's JSON text into an UpdateManifest, or into an error naming the first part
 * that is wrong. The top-level members are read first, then each platform entry, whose signature
 * is decoded from base64 on the way. Nothing is verified against a key here, and no partial
 * manifest is returned.
 */
#include "updater/update_manifest.h"

#include <nlohmann/json.hpp>

#include <optional>

#include "updater/minisign_key.h"

namespace quillon {
namespace {

using nlohmann::json;

// The member's text: "" when absent, nullopt when present but not a string.
std::optional<std::string> optional_text(const json& object, const char* name) {
  const auto found = object.find(name);
  // A JSON null counts as absent, so `"notes": null` reads as an empty text while `"notes": 3` is
  // an error.
  if (found == object.end() || found->is_null()) return std::string();
  if (!found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

Result<ReleasePackage> parse_package(const std::string& platform, const json& entry) {
  const std::string where = "release manifest: platform " + platform;
  if (!entry.is_object()) return make_error(where + " is not an object");
  const std::optional<std::string> url = optional_text(entry, "url");
  // A missing, null, non-string or empty url gives the same message; the signature below is
  // treated alike.
  if (!url || url->empty()) return make_error(where + " has no url");
  const std::optional<std::string> signature = optional_text(entry, "signature");
  if (!signature || signature->empty()) return make_error(where + " has no signature");
  std::optional<std::string> signature_file = decode_standard_base64(*signature);
  if (!signature_file) return make_error(where + " has a signature that is not base64");
  return ReleasePackage{*url, std::move(*signature_file)};
}

}  // namespace

Result<UpdateManifest> parse_update_manifest(std::string_view json_text) {
  // With exceptions off, malformed text yields a discarded value, which the next line turns into
  // an error.
  const json document = json::parse(json_text, nullptr, /*allow_exceptions=*/false);
  if (document.is_discarded() || !document.is_object()) return make_error("release manifest is not a JSON object");
  UpdateManifest manifest;
  const auto version = document.find("version");
  if (version == document.end() || !version->is_string()) return make_error("release manifest has no version");
  manifest.version = version->get<std::string>();
  // The text is kept for messages and for matching the signature, the parsed form for ordering.
  std::optional<SemVer> semver = parse_semver(manifest.version);
  if (!semver) return make_error("release manifest version is not a semantic version: " + manifest.version);
  manifest.semver = std::move(*semver);
  std::optional<std::string> notes = optional_text(document, "notes");
  std::optional<std::string> pub_date = optional_text(document, "pub_date");
  if (!notes || !pub_date) return make_error("release manifest has notes or pub_date that are not text");
  manifest.notes = std::move(*notes);
  manifest.pub_date = std::move(*pub_date);

  const auto platforms = document.find("platforms");
  if (platforms == document.end() || !platforms->is_object()) return make_error("release manifest has no platforms");
  // Entries for other platforms are parsed too, so one malformed entry refuses the whole manifest.
  for (const auto& [platform, entry] : platforms->items()) {
    QUILLON_TRY_ASSIGN(ReleasePackage package, parse_package(platform, entry));
    manifest.platforms.emplace(platform, std::move(package));
  }
  return manifest;
}

}  // namespace quillon
