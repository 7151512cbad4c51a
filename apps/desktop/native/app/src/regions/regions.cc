/*
 * Runs the life of a region: pinning it over the front application, aiming dictation at it,
 * writing into its field, moving it to a card and unpinning it. Tier A regions are written live
 * into the field they were pinned to; a check that fails on the way demotes them to tier C, a card
 * window. The session is lent out: take_active_region_session moves the engine out,
 * store_region_session puts it back, and a region without an engine is attached in between.
 * Functions change or copy state under the regions lock, release it, and only then touch windows,
 * hints and the lists.
 */
#include "regions/regions.h"

#include <algorithm>
#include <utility>

#include "captures/captures.h"
#include "engine_config/engine_config.h"
#include "insert/target_reads.h"
#include "model/words.h"
#include "pill/pill_events.h"
#include "regions/region_cards.h"
#include "regions/region_names.h"
#include "shell/shell.h"
#include "target_apps/rendering.h"
#include "util/overloaded.h"
#include "util/utf8.h"

namespace quillon {

namespace {

// “{name}”
std::string region_quoted(std::string_view name) { return "\u201c" + std::string(name) + "\u201d"; }

bool region_text_blank(std::string_view text) { return trim_white_space(text).empty(); }

void region_log(const RegionsEnvironment& env, std::string_view line) {
  if (env.log) env.log(line);
}

// Appends `text` to the captures archive on a worker of the application.
void region_archive_later(const Application& app, std::string text) {
  (void)app.workers().start("", "failed to spawn thread",
                            [&app, text = std::move(text)](std::stop_token) { archive_to_captures(app, text); });
}

// Why a pin is refused while `regions` holds what it holds; none when it may go on.
std::optional<std::string> region_pin_refusal(const RegionsState& regions, const std::string& name,
                                              const std::string& slug) {
  // The limit is tested first, so at the limit even a duplicate name gets the message about
  // unpinning.
  if (regions.regions.size() >= RegionsState::kMaxRegions)
    return std::to_string(RegionsState::kMaxRegions) + " regions live \u2014 unpin one first";
  if (find_region(regions, name) != nullptr) return region_quoted(name) + " is already pinned";
  // Different names can share a slug: "Q3 plan" and "q3-plan" both give "q3-plan". The slug is the
  // card window's label, so two such regions would fight over one window.
  for (const Region& region : regions.regions)
    if (region.slug == slug)
      return region_quoted(name) + " would share a card with " + region_quoted(region.name) + " \u2014 pick another name";
  return std::nullopt;
}

// What the pin found of the target.
struct PinTarget {
  // Tier C is the starting point; only a pin that passes every check raises it to A.
  RegionTier tier = RegionTier::C;
  std::optional<FrontApp> app;
  std::optional<CaretRect> anchor;
  std::optional<FieldPin> field;
};

// Whether the focused field takes a verified selection write: it is editable, its selection reads,
// that same range can be selected again and reads back equal.
bool region_write_probe(target::Accessibility& accessibility, const target::FocusedElement& focused) {
  if (!focused.editable) return false;
  const std::optional<target::TextRange> range = accessibility.selection(focused.id);
  if (!range) return false;
  // Selecting the range that is already selected tests the write path without changing the user's
  // text or selection.
  if (!accessibility.set_selection(focused.id, *range)) return false;
  return accessibility.selection(focused.id) == range;
}

// Gathers what can be learnt of the target and never refuses the pin. Each early return keeps what
// was found so far, so a missing desktop, an unknown front application or a secure field just
// leads to a card.
PinTarget region_pin_target(const Application& app, const RegionsEnvironment& env) {
  PinTarget target;
  const std::shared_ptr<target::TargetDesktop> desktop = env.desktop ? env.desktop() : nullptr;
  if (desktop == nullptr) return target;
  target.app = read_front_app(desktop->front);
  // A pin made while the program itself is in front keeps the application but gets no anchor and
  // no field.
  if (!target.app || target.app->bundle_id == env.own_id) return target;
  const bool live_ok = app.state().settings->lock()->region_writes_enabled && !region_live_denied(target.app->bundle_id);
  const bool secure = desktop->secure.secure_input_on();
  const std::optional<target::FocusedElement> focused = desktop->accessibility.focused_element();
  if (!focused) {
    if (secure) emit_pill_hint(app, kRegionSecureHint);
    return target;
  }
  // The anchor is read before the password check, so a card for a secure field can still open by
  // the caret.
  if (const auto extents = desktop->accessibility.selection_extents(focused->id)) target.anchor = caret_rect(*extents);
  if (secure || focused->password) {
    emit_pill_hint(app, kRegionSecureHint);
    return target;
  }
  // Tier A needs both: a field that passed the probe, and live writing switched on for an
  // application that is not denied.
  if (region_write_probe(desktop->accessibility, *focused) && live_ok) {
    target.tier = RegionTier::A;
    // Remembers which field was focused; region_write compares against this before each write, so
    // text cannot land in another field of the same application.
    target.field = FieldPin{focused->id.key(), focused->window};
  }
  return target;
}

// The region's own session: the settings, the library and templates, the live session's macros.
Engine region_engine(const AppState& state) {
  // Builds a fresh engine by copying from settings, store and live session. The three locks are
  // taken one after another and not nested, so this adds no lock order of its own.
  Engine engine;
  apply_settings_to_engine(*state.settings->lock(), engine);
  {
    auto store = state.store->lock();
    engine.library = load_globals_into_engine(*store);
    engine.templates = load_templates_into_engine(*store);
  }
  auto session = state.session->lock();
  // Without macros in the live session the engine keeps those it already has.
  if (!session->user_macros.empty()) engine.user_macros = session->user_macros;
  return engine;
}

// Null when the application's windows are not a platform shell; callers then skip the window work
// and carry on.
platform::Shell* region_shell(const Application& app) { return dynamic_cast<platform::Shell*>(&app.windows()); }

}  // namespace

// Carries out the region requests among the outcomes in their order, so a pin followed by a focus
// finds the new region. Other outcomes fall through to the empty handler.
void apply_region_request(const Application& app, const RegionsEnvironment& env, const std::vector<Outcome>& outcomes) {
  for (const Outcome& outcome : outcomes) {
    std::visit(Overloaded{
                   [&](const Outcome::RegionPinRequested& r) { pin_region(app, env, r.name, r.from_selection); },
                   [&](const Outcome::RegionUnpinRequested& r) { unpin_region(app, env, r.name); },
                   [&](const Outcome::RegionParkRequested& r) { park_region(app, env, r.name); },
                   [&](const Outcome::RegionSyncRequested& r) { sync_region(app, r.name); },
                   [&](const Outcome::RegionFocusRequested& r) { focus_region(app, env, r.name); },
                   [](const auto&) {},
               },
               outcome.value);
  }
}

// Pins in two steps: a cheap check first, then the slow reading of target and engine without the
// regions lock, then a second check together with the append. The new region becomes the active
// one.
void pin_region(const Application& app, const RegionsEnvironment& env, const std::string& name, bool from_selection) {
  if (from_selection) {
    emit_pill_hint(app, "selection pinning is coming later \u2014 \u201cquill pin \u27e8name\u27e9\u201d starts a fresh region");
    return;
  }
  const std::string slug = region_slug(name);
  std::optional<std::string> refusal = region_pin_refusal(*app.state().regions->lock(), name, slug);
  if (refusal) {
    emit_pill_hint(app, *refusal);
    return;
  }
  PinTarget target = region_pin_target(app, env);
  Engine engine = region_engine(app.state());
  // Copied now because target.app is moved into the region below, while the log line and the hint
  // still need it.
  const std::string bundle = target.app ? target.app->bundle_id : std::string();
  {
    // The limit, the name and the slug again, in the same hold as the append: a pin that lost a race
    // is refused like the first check would have refused it.
    auto regions = app.state().regions->lock();
    refusal = region_pin_refusal(*regions, name, slug);
    if (!refusal) {
      regions->regions.push_back(Region{name, slug, target.tier, std::move(target.app), target.anchor,
                                        std::move(target.field), std::move(engine), std::nullopt});
      regions->active = name;
    }
  }
  if (refusal) {
    emit_pill_hint(app, *refusal);
    return;
  }
  region_log(env, "telemetry: region_pinned tier=" + std::string(region_tier_log_letter(target.tier)) +
                      " bundle=" + bundle + " seeded=false");
  // Only a tier C pin opens a window; a tier A region shows its text in the application itself.
  if (target.tier == RegionTier::A) {
    emit_pill_hint(app, region_quoted(name) + " pinned \u2014 writing live into " + bundle);
  } else {
    open_region_card_window(app, env, name);
    emit_pill_hint(app, region_quoted(name) + " pinned as a card");
  }
  emit_regions_list(app);
}

void focus_region(const Application& app, const RegionsEnvironment&, const std::string& name) {
  bool found = false;
  {
    auto regions = app.state().regions->lock();
    // An unknown name leaves the active region as it was.
    if (find_region(*regions, name) != nullptr) {
      regions->active = name;
      found = true;
    }
  }
  emit_pill_hint(app, found ? "dictation \u2192 " + region_quoted(name) : "no region named " + region_quoted(name));
  emit_regions_list(app);
}

// Takes the region out of the list under the lock, then deals with its window and text from the
// moved-out copy. The text of a card is pasted into whatever application is in front; every
// non-blank text also goes to Captures.
void unpin_region(const Application& app, const RegionsEnvironment& env, const std::optional<std::string>& name) {
  std::optional<Region> removed;
  std::optional<std::string> refusal;
  {
    auto regions = app.state().regions->lock();
    const std::optional<std::string> target = resolve_region_name(*regions, name);
    if (!target) {
      refusal = "no region to unpin";
    } else {
      // No check for end() is needed: resolve_region_name returned a name that a region bears, and
      // the lock has been held since.
      auto it = std::find_if(regions->regions.begin(), regions->regions.end(),
                             [&](const Region& region) { return region.name == *target; });
      // Without an engine the session is out with the pill. Removing the region now would leave
      // that text without a home when it comes back.
      if (!it->engine) {
        refusal = "finish dictating before unpinning " + region_quoted(*target);
      } else {
        // Cleared so that the active name does not point at a removed region.
        if (regions->active == *target) regions->active.reset();
        removed = std::move(*it);
        regions->regions.erase(it);
      }
    }
  }
  if (refusal) {
    emit_pill_hint(app, *refusal);
    return;
  }
  if (platform::Shell* shell = region_shell(app)) {
    const std::string label = region_card_window_label(removed->slug);
    // The window is hidden, not destroyed; a later pin with the same slug finds it by label and
    // shows it again.
    if (shell->has_window(label)) (void)shell->hide_window(label);
  }
  const std::vector<DocRun> runs = removed->engine->folded()->runs;
  std::string text = region_plain_text(*removed->engine);
  const bool blank = region_text_blank(text);
  // Archiving is started before the delivery, and for both tiers, because the paste can fail and
  // its error message sends the user to Captures.
  if (!blank) region_archive_later(app, text);
  // A tier A region pastes nothing: its text was written into the field during dictation.
  if (removed->tier == RegionTier::A) {
    emit_pill_hint(app, region_quoted(removed->name) + " released");
    region_log(env, "telemetry: region_unpin tier=a");
  } else if (blank) {
    emit_pill_hint(app, region_quoted(removed->name) + " closed (empty)");
  } else {
    // The worker gets its own copy of name, runs and overrides, since the region ends with this
    // function. The application is captured by reference and has to outlive the worker.
    RegionDelivery delivery{removed->name, runs, {}, {}};
    {
      auto settings = app.state().settings->lock();
      delivery.insert_overrides = settings->insert_app_overrides;
      delivery.format_overrides = settings->format_app_overrides;
    }
    (void)app.workers().start("", "failed to spawn thread",
                              [&app, env, delivery = std::move(delivery)](std::stop_token) {
                                region_unpin_delivery(app, env, delivery);
                              });
  }
  emit_regions_list(app);
}

void region_unpin_delivery(const Application& app, const RegionsEnvironment& env, const RegionDelivery& delivery) {
  const std::shared_ptr<target::TargetDesktop> desktop = env.desktop ? env.desktop() : nullptr;
  // The front application is read at delivery time, so the text is formatted for the place where
  // it lands and not for the application the region was pinned over.
  const std::optional<FrontApp> front = desktop ? read_front_app(desktop->front) : std::nullopt;
  const FormatProfile profile = format_profile_for_app(front ? front->bundle_id : "", delivery.format_overrides);
  const RenderedText rendered = render_for_profile(delivery.runs, profile);
  // Without an insertion service the result is an error, which takes the same path as a failed
  // paste.
  Result<Delivered> delivered = env.insertion != nullptr
                                    ? deliver_text(*env.insertion, rendered, delivery.insert_overrides, std::nullopt,
                                                   std::nullopt)
                                    : Result<Delivered>(make_error(std::string("no insertion")));
  if (!delivered) {
    region_log(env, "region unpin paste failed: " + delivered.error());
    emit_pill_event(app, pill_message_payload("error", region_quoted(delivery.name) + ": " + delivered.error() +
                                                           " \u2014 the text is in Captures"));
    return;
  }
  region_log(env, "telemetry: region_unpin tier=c strategy=" + std::string(insert_strategy_name(delivered->strategy)) +
                      " chars=" + std::to_string(delivered->chars));
  emit_pill_hint(app, region_quoted(delivery.name) + " landed");
}

void park_region(const Application& app, const RegionsEnvironment& env, const std::optional<std::string>& name) {
  std::optional<std::string> target;
  {
    auto regions = app.state().regions->lock();
    target = resolve_region_name(*regions, name);
    // The pointer cannot be null, as the name was resolved in the same hold. The pinned field
    // stays in the region, but region_write ignores it once the tier is C.
    if (target) find_region(*regions, *target)->tier = RegionTier::C;
  }
  if (!target) {
    emit_pill_hint(app, "no region to park");
    return;
  }
  open_region_card_window(app, env, *target);
  emit_pill_hint(app, region_quoted(*target) + " parked");
  emit_regions_list(app);
}

// Changes nothing; it only tells the user whether the name, or the default region, exists.
void sync_region(const Application& app, const std::optional<std::string>& name) {
  const std::optional<std::string> target = resolve_region_name(*app.state().regions->lock(), name);
  emit_pill_hint(app, target ? region_quoted(*target) + " is current \u2014 nothing to sync" : "no region to sync");
}

// Writes newly dictated text into the field of a tier A region. Region data is copied first, so
// the slow accessibility calls run without the regions lock. From the secure input check on, each
// obstacle demotes the region to a card with its reason.
void region_write(const Application& app, const RegionsEnvironment& env, const std::string& name,
                  const std::string& text) {
  if (text.empty()) return;
  std::optional<FrontApp> region_app;
  std::optional<FieldPin> field;
  {
    auto regions = app.state().regions->lock();
    const Region* region = find_region(*regions, name);
    if (region == nullptr || region->tier != RegionTier::A) return;
    region_app = region->app;
    field = region->field;
  }
  const std::shared_ptr<target::TargetDesktop> desktop = env.desktop ? env.desktop() : nullptr;
  if (desktop == nullptr) return;
  // A region whose application is not in front is neither written nor demoted.
  const std::optional<FrontApp> front = read_front_app(desktop->front);
  // With a known front application, the write goes on only if the region's application has the
  // same pid. With an unknown one, it goes on only if the region has no application either.
  // Switching windows for a moment therefore does not cost a region its live writing.
  if (front ? !region_app || region_app->pid != front->pid : region_app.has_value()) return;
  // Secure input and password fields are tested before the field pin, so the user reads that
  // reason even when the focus has also moved.
  if (desktop->secure.secure_input_on()) return demote_region(app, env, name, std::string(kRegionSecureReason));
  if (const auto focused = desktop->accessibility.focused_element(); focused && focused->password)
    return demote_region(app, env, name, std::string(kRegionSecureReason));
  const std::optional<target::FocusedElement> focused = desktop->accessibility.focused_element();
  if (!focused) return demote_region(app, env, name, std::string(kRegionNoFocusReason));
  if (!field || check_field_pin(desktop->accessibility, *field) != FieldCheck::Match)
    return demote_region(app, env, name, std::string(kRegionLostFieldReason));
  const AxWrite write = ax_write_selected_text(desktop->accessibility, focused->id, focused->editable, text);
  // Every result other than a verified write counts as failure, including one the field accepted
  // but did not show.
  if (write.kind != AxWrite::Kind::Written) return demote_region(app, env, name, append_unverified_note(write));
  const std::size_t chars = decode_utf8(text).value_or(std::u32string()).size();
  region_log(env, "telemetry: region_write_verified chars=" + std::to_string(chars));
}

// Moves a region from tier A to C, opens its card and tells the user why, with a limit on how
// often the hint appears.
void demote_region(const Application& app, const RegionsEnvironment& env, const std::string& name,
                   const std::string& reason) {
  bool hint_due = false;
  {
    auto regions = app.state().regions->lock();
    Region* region = find_region(*regions, name);
    // A region already on a card returns here, so repeated failures do not reopen the window or
    // log again.
    if (region == nullptr || region->tier == RegionTier::C) return;
    region->tier = RegionTier::C;
    const auto now = env.now ? env.now() : std::chrono::steady_clock::now();
    // A hint is due the first time, or when more than the quiet time has passed in whole seconds:
    // 9.9 s counts as 9. A clock reading earlier than the last hint shows none.
    hint_due = !region->last_card_hint ||
               (now >= *region->last_card_hint &&
                std::chrono::duration_cast<std::chrono::seconds>(now - *region->last_card_hint) > kRegionCardHintQuiet);
    // The time moves only when a hint is shown, so demotions during the quiet time do not prolong
    // it.
    if (hint_due) region->last_card_hint = now;
  }
  region_log(env, "telemetry: region_demoted reason=" + reason);
  // Called after the hold has ended, because it takes the regions lock itself.
  open_region_card_window(app, env, name);
  if (hint_due) emit_pill_hint(app, region_quoted(name) + " moved to a card \u2014 " + reason + "; no text lost");
  emit_regions_list(app);
}

std::string append_unverified_note(const AxWrite& write) {
  // Tells apart a write that was accepted but could not be confirmed from one that was refused;
  // the text may be in the field after all.
  if (write.kind == AxWrite::Kind::NotAdvanced) return write.message + " (write accepted \u2014 unverified)";
  return write.message;
}

// Hands the active region's engine to the caller, who gives it back with store_region_session
// under the returned name. Nothing is returned when no region is active, when the name is stale or
// when the engine is already out, so a session is never lent twice.
std::optional<RegionSession> take_active_region_session(AppState& state) {
  auto regions = state.regions->lock();
  if (!regions->active) return std::nullopt;
  Region* region = find_region(*regions, *regions->active);
  if (region == nullptr || !region->engine) return std::nullopt;
  RegionSession session{region->name, std::move(*region->engine)};
  // Moving the engine leaves the optional filled with a moved-from value; the reset is what marks
  // the region as attached.
  region->engine.reset();
  return session;
}

void store_region_session(const Application& app, const std::string& name, Engine engine) {
  std::optional<std::string> orphan_text;
  {
    auto regions = app.state().regions->lock();
    if (Region* region = find_region(*regions, name)) {
      region->engine = std::move(engine);
    } else {
      // No region bears the name any more, so the plain text is kept for the archive instead of
      // being dropped with the engine.
      orphan_text = region_plain_text(engine);
    }
  }
  if (orphan_text && !region_text_blank(*orphan_text)) region_archive_later(app, std::move(*orphan_text));
  // Sent after the engine is back, so the card shows the region's own text; for an orphan this
  // sends nothing.
  emit_region_card(app, name);
  emit_regions_list(app);
}

platform::WindowSpec region_card_window_spec(std::string_view slug, std::string_view name) {
  platform::WindowSpec spec;
  spec.label = region_card_window_label(slug);
  spec.page = "index.html#region/" + std::string(slug);
  spec.title = "Quill \u2014 " + std::string(name);
  spec.width = 340;
  spec.height = 230;
  // Created hidden, so the window does not flash at a default place before it has been made a
  // panel and moved to the anchor.
  spec.visible = false;
  spec.decorations = false;
  spec.transparent = true;
  spec.always_on_top = true;
  spec.resizable = true;
  return spec;
}

// Shows the region's card, creating its window the first time and reusing it afterwards. It is
// shown inactive, so the application being dictated into keeps the keyboard focus.
void open_region_card_window(const Application& app, const RegionsEnvironment& env, const std::string& name) {
  std::string slug;
  std::optional<CaretRect> anchor;
  {
    auto regions = app.state().regions->lock();
    const Region* region = find_region(*regions, name);
    if (region == nullptr) return;
    slug = region->slug;
    anchor = region->anchor;
  }
  platform::Shell* shell = region_shell(app);
  if (shell != nullptr) {
    const std::string label = region_card_window_label(slug);
    if (shell->has_window(label)) {
      if (anchor) (void)shell->set_logical_position(label, region_card_x(*anchor), region_card_y(*anchor));
      (void)shell->show_window_inactive(label);
    } else if (const Status built = shell->create_window(region_card_window_spec(slug, name)); !built) {
      region_log(env, "region card window: " + built.error());
    } else {
      // The remaining steps are queued on the shell. Label and anchor are captured by value
      // because this function has returned by the time they may run.
      shell->post([shell, label, anchor] {
        (void)shell->make_floating_panel(label);
        if (anchor) (void)shell->set_logical_position(label, region_card_x(*anchor), region_card_y(*anchor));
        (void)shell->show_window_inactive(label);
      });
    }
  }
  // Sent even when there is no shell or the window could not be made; a reused window needs it to
  // replace its old text.
  emit_region_card(app, name);
}

// --- Regions -------------------------------------------------------------------------------------------

std::optional<RegionSession> Regions::take_active_region_session(const Application& app) {
  return quillon::take_active_region_session(app.state());
}
void Regions::store_region_session(const Application& app, const std::string& name, Engine engine) {
  quillon::store_region_session(app, name, std::move(engine));
}
void Regions::region_write(const Application& app, const std::string& name, const std::string& tail) {
  quillon::region_write(app, env_, name, tail);
}
void Regions::demote_region(const Application& app, const std::string& name, const std::string& reason) {
  quillon::demote_region(app, env_, name, reason);
}
void Regions::emit_region_card_live(const Application& app, const std::string& name, const std::string& plain,
                                    const std::string& markdown) {
  quillon::emit_region_card_live(app, name, plain, markdown);
}
void Regions::apply_region_request(const Application& app, const std::vector<Outcome>& outcomes) {
  quillon::apply_region_request(app, env_, outcomes);
}
void Regions::emit_region_card(const Application& app, const std::string& name) {
  quillon::emit_region_card(app, name);
}
void Regions::emit_regions_list(const Application& app) { quillon::emit_regions_list(app); }
void Regions::focus_region(const Application& app, const std::string& name) {
  quillon::focus_region(app, env_, name);
}
void Regions::unpin_region(const Application& app, const std::optional<std::string>& name) {
  quillon::unpin_region(app, env_, name);
}
void Regions::park_region(const Application& app, const std::optional<std::string>& name) {
  quillon::park_region(app, env_, name);
}
void Regions::sync_region(const Application& app, const std::optional<std::string>& name) {
  quillon::sync_region(app, name);
}
std::string Regions::regions_list_json(const Application& app) { return quillon::regions_list_json(app.state()); }
std::optional<std::string> Regions::region_card_json(const Application& app, std::string_view slug) {
  // The card is a copy, so it is written as JSON after the regions lock has been released.
  const std::optional<RegionCard> card = region_card_by_slug(app.state(), slug);
  if (!card) return std::nullopt;
  return write_region_card_json(*card);
}

}  // namespace quillon
