/*
 * Works out the pill panel's height from the take and the settings, applies it to the window, and
 * renders the pill's document for a region's card. Opening or closing the card first writes the
 * flag into the shared pill state; the resize then reads it back together with the lens capture
 * and the style. The pill and settings locks are taken one after the other, so the window is
 * resized with neither held.
 */
#include "pill/pill_card_state.h"

#include <memory>
#include <string>

#include "render/plain_text.h"
#include "render/run_blocks.h"
#include "shell/shell.h"

namespace quillon {
namespace {

// Room above the panel's base for the style's own chrome: the card head-up display draws a taller
// header than the other styles.
double style_allowance(std::string_view pill_style) { return pill_style == "cardhud" ? 64 : 36; }

}  // namespace

double pill_panel_height(bool lens_capture, bool card_open, std::string_view pill_style) {
  // Only these two styles have the compact form, and a lens or a card takes it away: a capsule
  // with an open card and no lens gets 354 + 36 = 390.
  if (!lens_capture && !card_open && (pill_style == "capsule" || pill_style == "bar")) return 128;
  const double base = lens_capture ? (card_open ? 444 : 284) : (card_open ? 354 : 194);
  return base + style_allowance(pill_style);
}

void set_pill_card_open(const Application& app, const PillEnvironment& env, bool open) {
  // The lock is a temporary that ends with this statement, because apply_pill_panel_frame locks
  // the pill again.
  app.state().pill->lock()->card_open = open;
  env.log(open ? "pill panel card open (grown)" : "pill panel card closed (shrunk)");
  (void)apply_pill_panel_frame(app);
}

std::optional<double> apply_pill_panel_frame(const Application& app) {
  bool card_open = false;
  bool lens_capture = false;
  {
    auto pill = app.state().pill->lock();
    card_open = pill->card_open;
    lens_capture = pill->take && pill->take->lens_capture.has_value();
  }
  const std::string style = app.state().settings->lock()->pill_style;
  auto* shell = dynamic_cast<platform::Shell*>(&app.windows());
  if (shell == nullptr || !shell->has_window(kPillWindow)) return std::nullopt;
  const double height = pill_panel_height(lens_capture, card_open, style);
  (void)shell->set_logical_size(kPillWindow, kPillPanelWidth, height);
  return height;
}

std::optional<RegionCardText> pill_region_card_text(const AppState& state, std::string_view name) {
  auto pill = state.pill->lock();
  if (!pill->take) return std::nullopt;
  const PillState::Take& take = *pill->take;
  // The slug has to match in full, and an engine must be present before its document can be read.
  if (!take.region_slug || *take.region_slug != name || !take.engine) return std::nullopt;
  const std::shared_ptr<const DocView> doc = take.engine->folded();
  return RegionCardText{render_plain_text(doc->runs), render_markdown(doc->runs)};
}

}  // namespace quillon
