/*
 * Turns region names into slugs and finds regions by name, plus the list of applications that are
 * not written live. Lookups compare names byte for byte and return pointers into the regions
 * vector, so a result is good only while the regions lock is held and the vector is not changed.
 */
#include "regions/region_names.h"

#include <algorithm>
#include <array>

#include "records/format_profile.h"
#include "util/utf8.h"

namespace quillon {

std::string region_slug(std::string_view name) {
  auto slug_char = [](char32_t c) -> char {
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return static_cast<char>(c);
    return '-';
  };
  std::string slug;
  if (const std::optional<std::u32string> characters = decode_utf8(name)) {
    for (const char32_t c : *characters) slug += slug_char(c);
  } else {
    // A name that is not valid UTF-8 is taken byte by byte, so each byte outside ASCII becomes its
    // own "-".
    for (const char c : name) slug += slug_char(static_cast<unsigned char>(c));
  }
  return slug;
}

Region* find_region(RegionsState& regions, std::string_view name) {
  const auto found = std::find_if(regions.regions.begin(), regions.regions.end(),
                                  [&](const Region& region) { return region.name == name; });
  return found == regions.regions.end() ? nullptr : &*found;
}

const Region* find_region(const RegionsState& regions, std::string_view name) {
  // Casting const away is harmless here: the other overload only searches, and the result is const
  // again.
  return find_region(const_cast<RegionsState&>(regions), name);
}

std::optional<std::string> resolve_region_name(const RegionsState& regions, const std::optional<std::string>& name) {
  // A given name that no region bears yields nothing; it does not fall back to the active region,
  // so a misheard name cannot hit another one.
  if (name) return find_region(regions, *name) != nullptr ? name : std::nullopt;
  if (regions.active && find_region(regions, *regions.active) != nullptr) return regions.active;
  // Also reached when the active name is stale, so a single region is still found.
  if (regions.regions.size() == 1) return regions.regions.front().name;
  return std::nullopt;
}

bool region_live_denied(std::string_view bundle_id) {
  static constexpr std::array<std::string_view, 14> kDenied = {
      "org.alacritty",        "com.apple.Safari",     "com.google.Chrome",  "com.apple.Terminal",
      "org.mozilla.firefox",  "dev.warp.Warp-Stable", "net.kovidgoyal.kitty", "com.googlecode.iterm2",
      "com.mitchellh.ghostty", "dev.warp.Warp",       "firefox",            "firefox-esr",
      "Google-chrome",        "Chromium"};
  // The comparison is exact and case-sensitive, which is why both "com.google.Chrome" and
  // "Google-chrome" are listed.
  return is_terminal_class(bundle_id) ||
         std::find(kDenied.begin(), kDenied.end(), bundle_id) != kDenied.end();
}

}  // namespace quillon
