/*
 * Turns regions into the JSON that the windows receive. A region is copied into a plain view or
 * card while the regions lock is held, and the copy is written out and sent once the lock is gone.
 * A stored card takes its texts from the region's own engine; without an engine the region counts
 * as attached and the pill's texts are used. Results of sending are dropped, so a failed send
 * changes nothing here.
 */
#include "regions/region_cards.h"

#include "pill/pill_card_state.h"
#include "records/json_writer.h"
#include "regions/region_names.h"
#include "render/plain_text.h"
#include "render/run_blocks.h"
#include "util/utf8.h"

namespace quillon {

namespace {

// Writes null for a missing text, so the key is present in the JSON either way.
void region_optional_string(JsonWriter& w, const std::optional<std::string>& text) {
  if (text)
    w.string_value(*text);
  else
    w.null_value();
}

std::optional<std::string> region_app_name(const Region& region) {
  if (!region.app) return std::nullopt;
  return region.app->name;
}

// The attached flag is derived from the missing engine and stored nowhere else, so it cannot
// disagree with the region.
RegionCard region_card_of(const Region& region, std::string text, std::string md) {
  return RegionCard{region.name, region.slug, region.tier, std::move(text), std::move(md), region_app_name(region),
                    !region.engine.has_value()};
}

// The card of `region` under "regions lock", with the pill's texts for an attached region.
RegionCard region_stored_card(const Region& region, const std::optional<RegionCardText>& pill_text) {
  // The region's own engine wins over the pill's texts: they may have been fetched before the
  // session came back, and the engine then holds the current state.
  if (region.engine) return region_card_of(region, region_plain_text(*region.engine), region_markdown(*region.engine));
  if (pill_text) return region_card_of(region, pill_text->plain, pill_text->markdown);
  return region_card_of(region, "", "");
}

}  // namespace

std::string region_card_window_label(std::string_view slug) { return "region-" + std::string(slug); }

std::string region_plain_text(const Engine& engine) { return render_plain_text(engine.folded()->runs); }
std::string region_markdown(const Engine& engine) { return render_markdown(engine.folded()->runs); }

// An attached region returns early with 0 characters and an empty preview, since there is no
// engine to read.
RegionView region_view(const Region& region, const std::optional<std::string>& active) {
  RegionView view{region.name, region.slug, region.tier, region_app_name(region), 0, "", active == region.name,
                  !region.engine.has_value()};
  if (!region.engine) return view;
  const std::string text = region_plain_text(*region.engine);
  // Counting and cutting work on decoded characters, not bytes: "Café" counts 4 although it takes
  // 5 bytes, and the preview cannot end inside a character. Text that does not decode gives 0 and
  // an empty preview.
  const std::u32string characters = decode_utf8(text).value_or(std::u32string());
  view.chars = characters.size();
  view.preview = encode_utf8(std::u32string_view(characters).substr(0, kRegionPreviewChars));
  return view;
}

std::string write_region_view_json(const std::vector<RegionView>& views) {
  JsonWriter w;
  w.begin_array();
  for (const RegionView& v : views) {
    w.begin_object();
    w.key("name").string_value(v.name);
    w.key("slug").string_value(v.slug);
    w.key("tier").string_value(region_tier_json_letter(v.tier));
    w.key("app_name");
    region_optional_string(w, v.app_name);
    w.key("chars").unsigned_value(v.chars);
    w.key("preview").string_value(v.preview);
    w.key("focused").bool_value(v.focused);
    w.key("attached").bool_value(v.attached);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

// The keys are written by hand in ascending order; a new key has to go in at its sorted place.
std::string write_region_card_json(const RegionCard& card) {
  JsonWriter w;
  w.begin_object();
  w.key("app");
  region_optional_string(w, card.app);
  w.key("attached").bool_value(card.attached);
  w.key("md").string_value(card.md);
  w.key("name").string_value(card.name);
  w.key("slug").string_value(card.slug);
  w.key("text").string_value(card.text);
  w.key("tier").string_value(region_tier_json_letter(card.tier));
  w.end_object();
  return w.take();
}

std::string regions_list_json(const AppState& state) {
  std::vector<RegionView> views;
  {
    // The whole list is built in one hold, so the focused flags and the regions belong to the same
    // moment.
    auto regions = state.regions->lock();
    for (const Region& region : regions->regions) views.push_back(region_view(region, regions->active));
  }
  return write_region_view_json(views);
}

// Looks the region up twice, because the pill's texts are fetched between two holds of the regions
// lock. The first hold yields the name the pill is asked for; the second builds the card from the
// region as it is by then.
std::optional<RegionCard> region_card_by_slug(const AppState& state, std::string_view slug) {
  auto by_slug = [&](const RegionsState& regions) -> const Region* {
    for (const Region& region : regions.regions)
      if (region.slug == slug) return &region;
    return nullptr;
  };
  std::string name;
  {
    auto regions = state.regions->lock();
    const Region* region = by_slug(*regions);
    if (region == nullptr) return std::nullopt;
    name = region->name;
  }
  const std::optional<RegionCardText> pill_text = pill_region_card_text(state, name);
  auto regions = state.regions->lock();
  const Region* region = by_slug(*regions);
  if (region == nullptr) return std::nullopt;
  // Between the holds the slug may have passed to a region of another name. The pill's texts
  // belong to the old name, so they are used only if the name still matches.
  return region_stored_card(*region, region->name == name ? pill_text : std::nullopt);
}

// Uses the given texts even when the region has an engine, unlike emit_region_card. The region
// only supplies name, slug, tier and application.
void emit_region_card_live(const Application& app, const std::string& name, const std::string& plain,
                           const std::string& markdown) {
  std::optional<RegionCard> card;
  {
    auto regions = app.state().regions->lock();
    if (const Region* region = find_region(*regions, name)) card = region_card_of(*region, plain, markdown);
  }
  if (card) (void)app.windows().emit_to(region_card_window_label(card->slug), "region_card", write_region_card_json(*card));
}

void emit_region_card(const Application& app, const std::string& name) {
  // Fetched before the regions lock is taken, the same order as in region_card_by_slug.
  const std::optional<RegionCardText> pill_text = pill_region_card_text(app.state(), name);
  std::optional<RegionCard> card;
  {
    auto regions = app.state().regions->lock();
    if (const Region* region = find_region(*regions, name)) card = region_stored_card(*region, pill_text);
  }
  if (card) (void)app.windows().emit_to(region_card_window_label(card->slug), "region_card", write_region_card_json(*card));
}

void emit_regions_list(const Application& app) {
  (void)app.windows().emit_all("regions", regions_list_json(app.state()));
}

}  // namespace quillon
