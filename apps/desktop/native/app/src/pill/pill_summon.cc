#include "pill/pill_summon.h"

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <unistd.h>

#include "app/app_error.h"
#include "commands/builtin_values.h"
#include "config/environment.h"
#include "engine_config/engine_config.h"
#include "listening/decoder_requests.h"
#include "model/paragraphs.h"
#include "pill_state/flush_id.h"
#include "pill/paragraph_post.h"
#include "pill/pill_events.h"
#include "pill/pill_paint.h"
#include "pill/pill_panel_release.h"
#include "pill/pill_snapshot.h"

namespace quillon {
namespace {

constexpr std::string_view kSecureFieldMessage = "secure field \u2014 dictation disabled here";
constexpr std::string_view kSelectionTooLargeMessage =
    "selection too large for the lens \u2014 dictating works; send pastes over it";

// What the settings say about a take over `front`.
struct SummonSettings {
  bool foreign = true;
  std::optional<std::string> lens_override;
  bool hold_release = true;
  bool caret_wanted = true;
  bool lens_enabled = true;
};

SummonSettings read_summon_settings(const Application& app, const std::optional<FrontApp>& front,
                                    const std::string& own_bundle_id) {
  SummonSettings out;
  // Our own windows are told by their class, or by our process when the class reads otherwise.
  out.foreign = !front || (front->bundle_id != own_bundle_id && front->pid != static_cast<std::int32_t>(getpid()));
  auto settings = app.state().settings->lock();
  if (front) {
    auto entry = settings->lens_read_overrides.find(front->bundle_id);
    if (entry != settings->lens_read_overrides.end()) out.lens_override = entry->second;
  }
  out.hold_release = settings->insert_hold_release;
  out.caret_wanted = settings->insert_placement == InsertPlacement::Caret;
  out.lens_enabled = settings->lens_enabled;
  return out;
}

SummonReadRequest build_read_request(const SummonSettings& settings) {
  SummonReadRequest request;
  request.want_caret = settings.caret_wanted;
  request.lens_applies = settings.lens_enabled && settings.foreign;
  request.lens_override = settings.lens_override;
  std::optional<std::string> debug_text = env_text("QUILLON_DEBUG_LENS");
  if (debug_text && !debug_text->empty()) {
    request.debug_lens_text = std::move(debug_text);
  } else if (request.lens_applies) {
    const bool off = settings.lens_override == "off";
    const bool copy = settings.lens_override == "copy";
    request.read_selection = !off && !copy;
    request.use_copy = copy;
  }
  return request;
}

// A press while a take runs: queued behind a finishing take (the newest press wins), absorbed by an
// active one. Returns the phase that decided it; none while the pill is idle.
std::optional<PillPhase> hold_back_press(PillState& pill, std::uint64_t press_id, PressSource source) {
  if (pill.phase == PillPhase::Idle) return std::nullopt;
  if (pill.phase == PillPhase::Finishing) {
    pill.queued_press_id = press_id;
    pill.queued_press_source = source;
    pill.queued_release = false;
  }
  return pill.phase;
}

// The capture service's side of a held-back press: the audio from now on belongs to a queued take, and
// to no new take when the press was absorbed.
void mark_held_back_press(const PillEnvironment& env, PillPhase phase, std::uint64_t press_id) {
  if (phase == PillPhase::Finishing)
    env.mark_press(press_id);
  else
    env.clear_press(press_id);
}

}  // namespace

Engine build_take_engine(const Application& app, std::map<std::string, std::vector<Call>> macros,
                         const std::optional<FrontApp>& front) {
  AppState& state = app.state();
  Engine engine;
  StringMap formats;
  {
    auto settings = state.settings->lock();
    apply_settings_to_engine(*settings, engine);
    formats = settings->builtin_formats;
  }
  engine.user_macros = std::move(macros);
  {
    auto store = state.store->lock();
    engine.library = load_globals_into_engine(*store);
    engine.templates = load_templates_into_engine(*store);
  }
  refresh_builtin_values(engine, "", formats);
  load_capture_and_commit_texts(state, engine);
  if (front) engine.builtins.app = front->name;
  return engine;
}

namespace {

// The active region's session continues in this take: it keeps its words, and takes the fresh
// engine's macros and built-in values.
void continue_region(const Application& app, PillState::Take& take, Engine& engine, RegionSession region) {
  Engine continued = std::move(region.engine);
  apply_settings_to_engine(*app.state().settings->lock(), continued);
  continued.user_macros = engine.user_macros;
  continued.builtins = engine.builtins;
  take.region_prefix_text = continued.formed_text();
  take.region_prefix_paragraphs = split_pill_paragraphs(take.region_prefix_text).size();
  take.region_slug = std::move(region.name);
  engine = std::move(continued);
}

// Clock readings and counters taken just before the take is built, so no seam runs under "pill lock".
struct SummonReadings {
  PillInstant now;
  std::uint32_t fallbacks = 0;
  std::uint64_t press_ms = 0;
};

// Asks a running local backend to close the utterance it is in, so the words heard before the press
// stay out of the take.
void close_hands_free_utterance(const Application& app) {
  auto backend = app.state().backend.lock();
  if (!*backend || !std::holds_alternative<LocalListenBackend>((*backend)->value)) return;
  send_decoder_request(**backend, next_flush_id());
}

// The press that starts a take, and what was read for it before "pill lock" was taken.
struct PressPlan {
  std::uint64_t press_id = 0;
  PressSource source = PressSource::Shortcut;
  bool hold_release = true;
  std::optional<FrontApp> front;
  SummonReadings readings;
};

struct NewTake {
  AttemptId attempt = 0;
  bool hands_free = false;  // hands-free listening runs and carries the take
};

// Under "pill lock": the take begins with `engine`, or with the active region's session.
NewTake install_take(const Application& app, const PillEnvironment& env, PillState& pill, const PressPlan& plan,
                     Engine engine) {
  AppState& state = app.state();
  pill.phase = plan.hold_release && plan.source == PressSource::Held ? PillPhase::Hold : PillPhase::Pressed;
  pill.press_source = plan.source;
  pill.press_id = plan.press_id;
  pill.summoned_at = plan.readings.now;
  pill.attempt += 1;
  pill.take_generation += 1;
  pill.panel_state = PanelState::NotShown;
  pill.card_open = false;

  PillState::Take& take = pill.take.emplace();
  if (std::optional<RegionSession> region = env.regions->take_active_region_session(app))
    continue_region(app, take, engine, std::move(*region));
  take.token_watermark = engine.tokens.size();
  take.engine = std::move(engine);
  take.fallbacks_at_summon = plan.readings.fallbacks;
  take.press_ms = plan.readings.press_ms;
  take.front_app = plan.front;
  take.ax_read_pending = true;

  NewTake started{pill.attempt, state.listening->load()};
  take.resume_listening = started.hands_free;
  if (started.hands_free) {
    state.pill_listening->store(true);
    close_hands_free_utterance(app);
  }
  return started;
}

void start_paint(const Application& app, const PillEnvironment& env, SummonReadReceiver reads, AttemptId attempt,
                 PillInstant dispatched_at) {
  auto paint = [&app, &env, reads = std::move(reads), attempt, dispatched_at](std::stop_token stop) mutable {
    pill_summon_paint(app, env, std::move(reads), attempt, dispatched_at, std::move(stop));
  };
  (void)app.workers().start("ql-summon-paint", "spawn summon paint", std::move(paint));
}

bool block_secure_field(const Application& app, const PillEnvironment& env, AttemptId attempt) {
  AppState& state = app.state();
  std::optional<std::string> slug;
  std::optional<Engine> engine;
  bool resume = false;
  {
    auto pill = state.pill->lock();
    if (pill->attempt != attempt || !pill_is_active(pill->phase)) return false;
    abort_pill_post(*pill, env.log);
    pill->phase = PillPhase::Finishing;
    pill->take_generation += 1;
    if (pill->take) {
      PillState::Take& take = *pill->take;
      take.ax_read_pending = false;
      slug = std::exchange(take.region_slug, std::nullopt);
      engine = std::exchange(take.engine, std::nullopt);
      take.pending_lens.reset();
      take.lens_capture.reset();
      take.finish_kind.reset();
      resume = take.resume_listening;
    }
  }
  if (slug && engine) env.regions->store_region_session(app, *slug, std::move(*engine));
  state.pill_listening->store(false);
  env.stop_listening(app);
  if (resume) {
    Status restarted = env.start_listening(app, false);
    env.update_tray_listening(app, restarted.ok());
    if (!restarted) (void)emit_app_error(app, "hands-free restart failed: " + restarted.error());
  } else {
    env.update_tray_listening(app, false);
  }
  pill_hide_panel(app);
  env.log("pill: secure_field_blocked at summon");
  emit_pill_event(app, pill_message_payload("blocked", kSecureFieldMessage));
  (void)env.send_hotkey(HotkeyCommand{.code = HotkeyCode::TeardownDone});
  return false;
}

// What the summon's field read did to the take.
struct ReadLanding {
  bool capture_now = false;  // the selection is captured for the lens at once
  bool skipped = false;      // the selection came too late to count
};

// Under "pill lock": the read lands in the take of the current attempt, as far as its phase allows.
ReadLanding land_summon_read(PillPhase phase, PillState::Take& take, SummonRead& read) {
  ReadLanding landing;
  take.ax_read_pending = false;
  if (pill_is_active(phase)) {
    take.caret_rect = read.caret;
    take.field_pin = std::move(read.pin);
    switch (phase) {
      case PillPhase::Pressed:
        if (!take.region_slug) take.pending_lens = std::move(read.selection);
        break;
      case PillPhase::Open: {
        // Released before the read came: the selection still counts while nothing was dictated.
        const bool untouched =
            !take.region_slug && (!take.engine || split_paragraphs(take.engine->formed_text()).empty());
        if (untouched && read.selection) {
          take.pending_lens = std::move(read.selection);
          landing.capture_now = true;
        } else {
          landing.skipped = read.selection.has_value();
        }
        break;
      }
      default:
        break;
    }
  } else if (phase == PillPhase::Finishing && !take.field_pin) {
    take.field_pin = std::move(read.pin);
  }
  return landing;
}

}  // namespace

void pill_summon(const Application& app, const PillEnvironment& env, std::uint64_t press_id, PressSource source) {
  AppState& state = app.state();
  const PillInstant dispatched_at = env.now();

  if (std::optional<PillPhase> busy = hold_back_press(*state.pill->lock(), press_id, source)) {
    mark_held_back_press(env, *busy, press_id);
    return;
  }

  std::map<std::string, std::vector<Call>> macros = state.session->lock()->user_macros;
  const std::optional<FrontApp> front = env.targets->front_app();
  const SummonSettings settings = read_summon_settings(app, front, env.targets->own_bundle_id());

  auto [reply, reads] = make_channel<SummonRead>();
  (void)app.workers().start("ql-summon-ax", "spawn summon ax",
                            [&env, request = build_read_request(settings),
                             reply = std::move(reply)](std::stop_token) mutable {
                              env.lens->read_at_summon(request, std::move(reply));
                            });

  const SummonReadings readings{env.now(), env.cloud_fallback_count(), env.last_press_ms()};
  std::optional<PillPhase> busy;
  NewTake take;
  {
    auto pill = state.pill->lock();
    // A teardown or a replayed press may have come between the two looks.
    busy = hold_back_press(*pill, press_id, source);
    if (!busy) {
      PressPlan plan{press_id, source, settings.hold_release, front, readings};
      take = install_take(app, env, *pill, plan, build_take_engine(app, std::move(macros), front));
    }
  }
  if (busy) {
    mark_held_back_press(env, *busy, press_id);
    return;
  }
  const AttemptId attempt = take.attempt;

  if (take.hands_free) {
    // The running stream already carries the audio.
    env.clear_press(press_id);
  } else {
    state.pill_listening->store(true);
    Status started = env.start_listening(app, false);
    if (!started) {
      env.log("pill: capture failed: " + started.error());
      (void)emit_app_error(app, started.error());
      emit_pill_event(app, pill_message_payload("error", started.error()));
      state.pill_listening->store(false);
      {
        auto pill = state.pill->lock();
        if (pill->attempt == attempt) pill->phase = PillPhase::Idle;
      }
      // The panel still shows the error, and closes by itself.
      start_paint(app, env, std::move(reads), attempt, dispatched_at);
      release_panel_later(app, attempt, env.sleep);
      return;
    }
  }
  start_paint(app, env, std::move(reads), attempt, dispatched_at);
}

bool pill_summon_checks(const Application& app, const PillEnvironment& env, AttemptId attempt, SummonRead read) {
  if (read.secure) return block_secure_field(app, env, attempt);

  ReadLanding landing;
  {
    auto pill = app.state().pill->lock();
    if (pill->attempt != attempt) return true;
    if (pill->take) landing = land_summon_read(pill->phase, *pill->take, read);
  }
  if (landing.capture_now) {
    env.lens->capture_selection(app);
    emit_pill_snapshot(app);
  }
  if (landing.skipped) env.log("lens_skipped: selection read arrived after dictation began");
  if (read.selection_too_large) emit_pill_event(app, pill_message_payload("hint", kSelectionTooLargeMessage));
  return true;
}

void late_summon_read_waiter(const Application& app, const PillEnvironment& env, SummonReadReceiver reads,
                             AttemptId attempt, std::stop_token stop) {
  std::optional<SummonRead> read = reads.recv(stop);
  if (read) (void)pill_summon_checks(app, env, attempt, std::move(*read));
}

}  // namespace quillon
