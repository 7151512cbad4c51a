// What the windows are shown of regions: each region's card (event `region_card` to its card window
// "region-{slug}") and the list of all regions (event `regions` to every window), and the same payloads
// on request. Payloads are built under "regions lock" and sent after it is released.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"

namespace quillon {

inline constexpr std::size_t kRegionPreviewChars = 280;

// One region as the list shows it; its JSON keys in this order.
struct RegionView {
  std::string name;
  std::string slug;
  RegionTier tier = RegionTier::C;
  std::optional<std::string> app_name;
  std::uint64_t chars = 0;  // characters of the region's plain text (0 while attached)
  std::string preview;      // its first kRegionPreviewChars characters
  bool focused = false;     // the active region
  bool attached = false;    // the pill holds its session
  friend bool operator==(const RegionView&, const RegionView&) = default;
};

// One region's card; its JSON keys in ascending order (app, attached, md, name, slug, text, tier).
struct RegionCard {
  std::string name;
  std::string slug;
  RegionTier tier = RegionTier::C;
  std::string text;  // the formed text, plain
  std::string md;    // the same as Markdown
  std::optional<std::string> app;
  bool attached = false;
  friend bool operator==(const RegionCard&, const RegionCard&) = default;
};

// "region-{slug}": the label of a region's card window.
std::string region_card_window_label(std::string_view slug);

// The plain and Markdown text of a region's session.
std::string region_plain_text(const Engine& engine);
std::string region_markdown(const Engine& engine);

// The view of `region`, `active` being the active region's name.
RegionView region_view(const Region& region, const std::optional<std::string>& active);
std::string write_region_view_json(const std::vector<RegionView>& views);
std::string write_region_card_json(const RegionCard& card);

// The views of every region in pin order, as a JSON array.
std::string regions_list_json(const AppState& state);
// The card of the region whose slug is `slug`; none when no region has it. An attached region shows
// the pill's texts (two empty texts when the pill holds no engine for it).
std::optional<RegionCard> region_card_by_slug(const AppState& state, std::string_view slug);

// Sends `region_card` with the texts given (the pill's while it dictates into region `name`).
void emit_region_card_live(const Application& app, const std::string& name, const std::string& plain,
                           const std::string& markdown);
// Sends `region_card` with the region's own texts (the pill's while attached); nothing for a name no
// region bears.
void emit_region_card(const Application& app, const std::string& name);
// Sends `regions` to every window.
void emit_regions_list(const Application& app);

}  // namespace quillon
