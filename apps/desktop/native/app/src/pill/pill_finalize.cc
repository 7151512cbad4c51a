#include "pill/pill_finalize.h"

#include <algorithm>
#include <chrono>
#include <stop_token>
#include <utility>
#include <variant>

#include "app/app_error.h"
#include "capture/capture_telemetry.h"
#include "captures/captures.h"
#include "ingest/listen_id.h"
#include "listening/millis_variable.h"
#include "logging/log_line.h"
#include "model/words.h"
#include "persistence/persist.h"
#include "pill/paragraph_post.h"
#include "pill/pill_commit.h"
#include "pill/pill_events.h"
#include "pill/pill_panel_release.h"
#include "publishing/publish.h"
#include "records/json_writer.h"

namespace quillon {
namespace {

constexpr std::chrono::milliseconds kPollEvery{10};
// 200 ms for the summon's field read, 3 s for a paragraph post that is still typing.
constexpr int kFieldReadPolls = 20;
constexpr int kPostPolls = 300;

std::string optional_id_text(std::optional<FlushId> id) {
  return id ? "Some(" + std::to_string(*id) + ")" : std::string("None");
}

std::string_view kind_name(FinishKind kind) { return kind == FinishKind::Commit ? "Commit" : "Discard"; }

// The span from the first word the take added to its last word; 0 without one, never negative.
std::uint64_t dictated_span_ms(const Engine& engine, std::uint64_t token_watermark) {
  if (engine.tokens.size() <= token_watermark) return 0;
  const std::uint64_t first = engine.tokens[token_watermark].t_start_ms;
  const std::uint64_t last = engine.tokens.back().t_end_ms;
  return last > first ? last - first : 0;
}

// The captured application's bundle id (on X11 its WM_CLASS class); "-" without one.
std::string target_description(const std::optional<FrontApp>& front_app) {
  if (front_app && !front_app->bundle_id.empty()) return front_app->bundle_id;
  return "-";
}

// The capture telemetry belongs to this take only when the microphone armed for its press (or later):
// a stream armed before the press (hands-free listening carried into the take) says nothing about it.
void add_capture_readings(DictationReport& report) {
  const CaptureTelemetry& telemetry = capture_telemetry();
  const std::uint64_t armed = telemetry.armed_ms.load();
  if (armed == 0 || armed < report.press_ms) return;
  report.capture_cold = telemetry.cold_open.load();
  report.first_audio_ms = telemetry.first_audio_ms.load();
}

// Macros the user defined during the take join the session; a name the session already has keeps the
// session's definition.
void merge_macros(Engine& session, const Engine& take) {
  for (const auto& [name, calls] : take.user_macros) session.user_macros.try_emplace(name, calls);
}

// What the take owned, taken out of the pill in one step.
struct TakenTake {
  Engine engine;
  std::optional<LensRead> lens_capture;
  std::optional<std::string> region_slug;
  std::string region_prefix_text;
  std::uint64_t committed_paragraphs = 0;
  std::vector<std::string> committed_texts;
  bool lens_warned = false;
  bool resume_listening = false;
  std::optional<FrontApp> front_app;
  std::optional<PillInstant> finish_requested_at;
  DictationReport report;
};

// Why the hand-over did not take the take, or that it did.
struct HandOver {
  bool taken = false;
  std::string line;  // logged once "pill lock" is released; empty for none
};

// Steps 2 to 4 of finalize under one hold of "pill lock": the staleness checks, the watchdog's
// stand-down, and the take moved out of the pill into `take`.
HandOver hand_over(const Application& app, const PillEnvironment& env, FinishKind kind, AttemptId attempt,
                   std::optional<FlushId> flush, bool from_watchdog, PillInstant now, const std::string& engine_label,
                   TakenTake& take) {
  auto pill = app.state().pill->lock();
  // A finish kind is only ever set on a take.
  if (!pill->take || pill->take->finish_kind != kind || pill->attempt != attempt) return {};
  PillState::Take& current = *pill->take;
  if (flush && current.pending_flush != flush) {
    return {.line = "pill: stale finalize dropped (flush " + optional_id_text(flush) + " \u2260 pending " +
                    optional_id_text(current.pending_flush) + ")"};
  }
  if (from_watchdog && current.warming_since &&
      std::chrono::milliseconds(whole_ms_between(*current.warming_since, now)) < warming_ceiling()) {
    return {.line = "pill: watchdog stood down \u2014 flush pending (engine warming)"};
  }

  current.finish_kind.reset();
  current.pending_flush.reset();
  current.warming_since.reset();
  current.kept_error.reset();
  if (kind == FinishKind::Discard) abort_pill_post(*pill, env.log);
  pill->phase = PillPhase::Finishing;
  ++pill->take_generation;
  current.pending_lens.reset();
  take.lens_capture = std::exchange(current.lens_capture, std::nullopt);
  take.lens_warned = current.selection_warned;
  pill->card_open = false;
  take.region_slug = std::exchange(current.region_slug, std::nullopt);
  take.region_prefix_text = std::exchange(current.region_prefix_text, std::string());

  std::optional<Engine> engine = std::exchange(current.engine, std::nullopt);
  if (!engine) {
    pill->phase = PillPhase::Idle;
    return {};
  }
  take.engine = std::move(*engine);
  take.committed_paragraphs = current.committed_paragraphs;
  take.committed_texts = current.committed_texts;
  take.resume_listening = current.resume_listening;
  take.front_app = current.front_app;
  take.finish_requested_at = current.finish_requested_at;

  DictationReport& report = take.report;
  report.id = pill->attempt;
  report.listen = listen_id().load();
  report.selected_engine = engine_label;
  report.engines_used = current.fallbacks.engine_labels;
  report.fallback_reason = current.fallbacks.reason;
  report.fallbacks_at_summon = current.fallbacks_at_summon;
  report.press_ms = current.press_ms;
  report.dictated_span_ms = dictated_span_ms(take.engine, current.token_watermark);
  report.target = target_description(take.front_app);
  return {.taken = true, .line = {}};
}

// Send only: lets the summon's field read and a paragraph post in flight land (each bounded), then
// copies the field pin and the larger committed paragraph count.
std::optional<FieldPin> await_send_inputs(const Application& app, const PillEnvironment& env, TakenTake& take) {
  // The hand-over leaves the take in the pill: a new one begins only after the teardown.
  for (int poll = 0; poll < kFieldReadPolls; ++poll) {
    {
      auto pill = app.state().pill->lock();
      if (!pill->take || !pill->take->ax_read_pending || pill->take->field_pin) break;
    }
    (void)env.sleep(std::stop_token{}, kPollEvery);
  }
  std::optional<FieldPin> field_pin;
  {
    auto pill = app.state().pill->lock();
    if (pill->take) field_pin = pill->take->field_pin;
  }
  for (int poll = 0; poll < kPostPolls; ++poll) {
    if (!app.state().pill->lock()->post_in_flight) break;
    (void)env.sleep(std::stop_token{}, kPollEvery);
  }
  {
    auto pill = app.state().pill->lock();
    if (pill->take) {
      take.committed_paragraphs = std::max(take.committed_paragraphs, pill->take->committed_paragraphs);
      // Only this take's post can have changed them since the hand-over, and a post that revised
      // paragraphs may leave as many texts as before, or fewer: the pill's texts are the truth.
      take.committed_texts = pill->take->committed_texts;
    }
  }
  return field_pin;
}

// Hands-free listening that the take reused: a send on a local backend simply carries on into the
// session; a discard, a timed-out send or a streaming take (which serves one dictation) restarts it.
void settle_listening(const Application& app, const PillEnvironment& env, const TakenTake& take, FinishKind kind,
                      bool from_watchdog) {
  if (!take.resume_listening) {
    env.stop_listening(app);
    env.update_tray_listening(app, false);
    return;
  }
  bool one_shot = false;
  {
    auto backend = app.state().backend.lock();
    one_shot = backend->has_value() &&
               std::holds_alternative<std::shared_ptr<StreamingTakeState>>((*backend)->value);
  }
  if (!from_watchdog && !one_shot && kind == FinishKind::Commit) return;
  env.log(std::string("pill: retiring resumed backend (timed_out=") + (from_watchdog ? "true" : "false") +
          " one_shot=" + (one_shot ? "true" : "false") + ")");
  env.stop_listening(app);
  const Status restarted = env.start_listening(app, false);
  if (restarted.ok()) {
    env.update_tray_listening(app, true);
  } else {
    env.update_tray_listening(app, false);
    (void)emit_app_error(app, "hands-free restart failed: " + restarted.error());
  }
}

// The text goes back to the region the take continued: only what was added after the region's own
// text can be appended; a revision of the earlier text parks the region instead.
void return_to_region(const Application& app, const PillEnvironment& env, TakenTake& take, FinishKind kind) {
  const std::string& slug = *take.region_slug;
  if (kind == FinishKind::Commit) {
    const std::string formed = take.engine.formed_text();
    if (formed.starts_with(take.region_prefix_text)) {
      const std::string tail = formed.substr(take.region_prefix_text.size());
      if (!tail.empty()) env.regions->region_write(app, slug, tail);
    } else {
      env.regions->demote_region(app, slug, std::string(kRegionRevisedReason));
    }
  }
  env.regions->store_region_session(app, slug, std::move(take.engine));
  env.log("pill_region_returned: " + slug + " (" + std::string(kind_name(kind)) + ")");
  emit_pill_event(app, pill_kind_payload("closed"));
}

}  // namespace

bool pill_finalize(const Application& app, const PillEnvironment& env, FinishKind kind, AttemptId attempt,
                   std::optional<FlushId> flush, bool from_watchdog) {
  const std::string engine_label = env.engine_label(app);
  TakenTake take;
  const HandOver handed = hand_over(app, env, kind, attempt, flush, from_watchdog, env.now(), engine_label, take);
  if (!handed.line.empty()) env.log(handed.line);
  if (!handed.taken) return false;
  add_capture_readings(take.report);

  std::optional<FieldPin> field_pin;
  if (kind == FinishKind::Commit) field_pin = await_send_inputs(app, env, take);

  app.state().pill_listening->store(false);
  settle_listening(app, env, take, kind, from_watchdog);
  if (kind == FinishKind::Discard || take.region_slug) {
    pill_hide_panel(app);
  } else {
    emit_pill_event(app, pill_kind_payload("landing"));
  }
  env.docards->pill_cancel_docard(app);
  merge_macros(*app.state().session->lock(), take.engine);
  publish_doc(app);
  request_persist(app);

  if (take.region_slug) {
    return_to_region(app, env, take, kind);
    return true;
  }

  AppSettings settings = *app.state().settings->lock();

  if (kind == FinishKind::Discard) {
    env.log("pill_discarded");
    if (take.committed_paragraphs > 0) {
      (void)app.windows().emit_to("main", "cloud_fallback", json_text(std::string(kDiscardedAfterParagraphsNotice)));
    }
    if (settings.insert_archive_discards) {
      (void)app.workers().start("", "failed to spawn thread",
                                [&app, text = take.engine.formed_text()](std::stop_token) {
                                  archive_to_captures(app, text);
                                });
    }
    emit_pill_event(app, pill_kind_payload("closed"));
    return true;
  }

  CommitJob job{.engine = std::move(take.engine),
                .lens_capture = std::move(take.lens_capture),
                .lens_warned = take.lens_warned,
                .front_app = std::move(take.front_app),
                .field_pin = std::move(field_pin),
                .committed_paragraphs = take.committed_paragraphs,
                .committed_texts = std::move(take.committed_texts),
                .settings = std::move(settings),
                .report = std::move(take.report),
                .attempt = attempt,
                .finish_requested_at = take.finish_requested_at};
  if (env.commit) {
    env.commit(app, std::move(job));
  } else {
    commit_take(app, env, std::move(job));
  }
  return true;
}

void finalize_and_signal(const Application& app, const PillEnvironment& env, FinishKind kind, AttemptId attempt,
                         FlushId flush) {
  if (pill_finalize(app, env, kind, attempt, flush, false)) {
    (void)env.send_hotkey(HotkeyCommand{.code = HotkeyCode::TeardownDone});
  }
}

void pill_backend_failed(const Application& app, const PillEnvironment& env, AttemptId attempt, FlushId flush,
                         const std::string& error, const std::string& message) {
  {
    auto pill = app.state().pill->lock();
    if (pill->attempt != attempt || !pill->take || pill->take->pending_flush != flush ||
        !pill_is_active(pill->phase))
      return;
    PillState::Take& take = *pill->take;
    take.finish_kind.reset();
    take.pending_flush.reset();
    take.warming_since.reset();
    take.kept_error = error;
    pill->phase = PillPhase::Open;
  }
  env.log("pill: recovery \u2014 " + error);
  emit_pill_event(app, pill_message_payload("error", message));
  env.stop_listening(app);
  const Status restarted = env.start_listening(app, false);
  if (!restarted.ok()) {
    env.log("pill: recovery restart failed: " + restarted.error());
    emit_pill_event(app, pill_message_payload("error", "mic restart failed: " + restarted.error() +
                                                           " \u2014 press Esc and summon again"));
  }
}

bool archive_open_take_at_exit(const Application& app) {
  std::optional<Engine> engine;
  std::string region_prefix;
  {
    auto pill = app.state().pill->lock();
    if (!pill->take || !pill->take->engine || !pill_is_active(pill->phase)) return false;
    engine = std::exchange(pill->take->engine, std::nullopt);
    if (pill->take->region_slug) region_prefix = pill->take->region_prefix_text;
    pill->phase = PillPhase::Finishing;
    ++pill->take_generation;
  }
  AppSettings settings = *app.state().settings->lock();
  if (!settings.insert_archive_commits && !settings.insert_archive_discards) {
    log_line("pill: open take dropped at exit (the archive keeps no takes)");
    return true;
  }
  std::string text = engine->formed_text();
  if (!region_prefix.empty()) text = text.starts_with(region_prefix) ? text.substr(region_prefix.size()) : std::string();
  if (trim_white_space(text).empty()) return true;  // nothing was said yet
  archive_to_captures(app, text);
  log_line("pill: open take archived at exit");
  return true;
}

}  // namespace quillon
