#include "pill/finish_request.h"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ingest/listen_id.h"
#include "listening/decoder_requests.h"
#include "listening/millis_variable.h"
#include "pill/pill_snapshot.h"
#include "pill_state/flush_id.h"
#include "pill/pill_events.h"
#include "pill/pill_finalize.h"

namespace quillon {
namespace {

constexpr std::string_view kDroppedLine = "pill: async result dropped (attempt superseded)";

// How often a stood-down watchdog looks at the backend again.
constexpr std::chrono::milliseconds kStandDownPoll{250};

// The take a request was accepted for: the ListenId and attempt current at its first step.
struct Take {
  ListenId listen = 0;
  AttemptId attempt = 0;
};

// A current take is always in the pill.
bool take_is_current(const PillState& pill, const Take& take) {
  return listen_id().load() == take.listen && pill.attempt == take.attempt && pill_is_active(pill.phase) &&
         pill.take.has_value();
}

// Whether a spoken request's origin still names the pill's take (the phase is checked by the caller).
bool origin_names_take(const PillState& pill, const std::optional<RequestOrigin>& origin) {
  return !origin || (origin->listen_id == listen_id().load() && origin->attempt == pill.attempt);
}

void emit_target_changed(const Application& app, std::string_view message) {
  emit_pill_event(app, pill_message_payload("target_changed", message));
}

std::string normalise_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\r\f\v") == std::string_view::npos;
}

void discard(const Application& app, const PillEnvironment& env, const std::optional<RequestOrigin>& origin) {
  AttemptId attempt = 0;
  {
    auto pill = app.state().pill->lock();
    if (!pill_is_active(pill->phase)) return;
    if (!origin_names_take(*pill, origin)) {
      env.log("pill: stale discard request dropped (origin superseded)");
      return;
    }
    if (pill->take) {
      PillState::Take& current = *pill->take;
      current.finish_kind = FinishKind::Discard;
      current.pending_flush.reset();
      current.warming_since.reset();
      current.kept_error.reset();
      current.finish_requested_at = env.now();
    }
    attempt = pill->attempt;
  }
  if (pill_finalize(app, env, FinishKind::Discard, attempt, std::nullopt, false))
    (void)env.send_hotkey(HotkeyCommand{.code = HotkeyCode::TeardownDone});
}

enum class Check { GoOn, End };

// The frontmost application changed since the summon: warn once, re-targeting the take at it.
Check check_app_moved(const Application& app, const PillEnvironment& env, const Take& take) {
  const std::optional<FrontApp> front = env.targets->front_app();
  bool moved = false;
  {
    auto pill = app.state().pill->lock();
    if (!take_is_current(*pill, take)) {
      // The field check that follows finds the take gone too and ends the request.
      env.log(kDroppedLine);
      return Check::GoOn;
    }
    PillState::Take& current = *pill->take;
    if (current.front_app && front && current.front_app->pid != front->pid && !current.target_warned) {
      current.target_warned = true;
      current.front_app = front;
      moved = true;
    }
  }
  if (!moved) return Check::GoOn;

  FieldRead read = env.targets->read_field_pin(false, false);
  {
    auto pill = app.state().pill->lock();
    if (!take_is_current(*pill, take)) {
      env.log(kDroppedLine);
      return Check::End;
    }
    pill->take->field_pin = std::move(read.pin);
  }
  emit_target_changed(app, "focus moved to " + front->name + " \u2014 send again to confirm");
  return Check::End;
}

// The focus left the field the take was summoned over: warn once, re-pinning the focused one.
Check check_field_moved(const Application& app, const PillEnvironment& env, const Take& take) {
  std::optional<FieldPin> pin;
  {
    auto pill = app.state().pill->lock();
    if (!take_is_current(*pill, take)) {
      env.log(kDroppedLine);
      return Check::End;
    }
    if (!pill->take->target_warned) pin = pill->take->field_pin;
  }
  if (!pin) return Check::GoOn;
  const FieldCheck check = env.targets->check_field_pin(*pin);
  if (check == FieldCheck::Match) return Check::GoOn;

  FieldRead read = env.targets->read_field_pin(false, false);
  if (!store_field_pin_if_current(app, env, take.listen, take.attempt, std::move(read.pin))) return Check::End;
  env.log("pill: field_changed_warn (" + std::string(field_check_name(check)) + ")");
  switch (check) {
    case FieldCheck::NoFocus:
      emit_target_changed(app, "no field has focus \u2014 click where the words should go, then send again");
      break;
    case FieldCheck::WindowChanged:
      emit_target_changed(app, "a different window has focus \u2014 send again to insert there");
      break;
    case FieldCheck::ElementChanged:
    case FieldCheck::Match:
      emit_target_changed(app, "the field you dictated into changed \u2014 send again to insert here");
      break;
  }
  return Check::End;
}

// A lens take read its selection through accessibility: warn once when that selection is no longer
// what the words will replace.
Check check_lens_selection(const Application& app, const PillEnvironment& env, const Take& take) {
  std::optional<LensRead> capture;
  {
    auto pill = app.state().pill->lock();
    if (!take_is_current(*pill, take)) {
      env.log(kDroppedLine);
      return Check::End;
    }
    const PillState::Take& current = *pill->take;
    if (current.lens_capture && current.lens_capture->strategy == "ax" && !current.selection_warned)
      capture = current.lens_capture;
  }
  if (!capture) return Check::GoOn;

  const FieldRead read = env.targets->read_field_pin(true, false);
  const bool gone = !read.pin || !read.selected_text;
  if (!gone && normalise_line_breaks(*read.selected_text) == capture->text) return Check::GoOn;

  std::string app_name = "the app";
  {
    auto pill = app.state().pill->lock();
    if (!take_is_current(*pill, take) || !pill->take->lens_capture) {
      env.log(kDroppedLine);
      return Check::End;
    }
    pill->take->selection_warned = true;
    if (pill->take->front_app) app_name = pill->take->front_app->name;
  }
  env.log("lens_selection_changed_warn");
  emit_target_changed(app, gone ? "selection is gone in " + app_name + " \u2014 send again to insert at the caret"
                                : "selection changed in " + app_name +
                                      " \u2014 send again to replace what's selected now");
  return Check::End;
}

// A lens send that would put back exactly what is selected (or nothing at all) is held back with a hint.
Check check_lens_noop(const Application& app, const PillEnvironment& env, const Take& take) {
  std::optional<LensRead> capture;
  std::string formed;
  {
    auto pill = app.state().pill->lock();
    if (!take_is_current(*pill, take)) {
      env.log(kDroppedLine);
      return Check::End;
    }
    const PillState::Take& current = *pill->take;
    if (!current.lens_capture || !current.engine) return Check::GoOn;
    capture = current.lens_capture;
    formed = current.engine->formed_text();
  }
  const std::string rebuilt = env.lens->restore_original_words(*capture, split_pill_paragraphs(formed));
  std::string_view hint;
  if (is_blank(rebuilt)) {
    hint = "buffer is empty \u2014 nothing to replace with (esc leaves the selection)";
  } else if (rebuilt == capture->text) {
    hint = "no changes yet \u2014 the selection stays as it is (esc to dismiss)";
  } else {
    return Check::GoOn;
  }
  env.log("lens_noop_send");
  emit_pill_event(app, pill_message_payload("hint", hint));
  return Check::End;
}

// After a focus warning the next send goes wherever the focus is now.
Check confirm_new_target(const Application& app, const PillEnvironment& env, const Take& take) {
  {
    auto pill = app.state().pill->lock();
    if (!pill->take || !pill->take->target_warned || !pill_is_active(pill->phase)) return Check::GoOn;
  }
  std::optional<FrontApp> front = env.targets->front_app();
  FieldRead read = env.targets->read_field_pin(false, false);
  if (!front) {
    emit_target_changed(app, "no app has focus \u2014 click where the words should go, then send");
    return Check::End;
  }
  // A password field refuses the words as it does at summon; the take stays open and warned, so the
  // next send looks at the focus again.
  if (read.secure) {
    env.log("pill: confirmed send blocked (secure field)");
    emit_pill_event(app, pill_message_payload("blocked", "secure field \u2014 dictation disabled here"));
    return Check::End;
  }
  if (!read.pin) env.log("pill: confirmed send has no field pin (AX-less target) \u2014 app-level pin only");
  if (!store_target_if_current(app, env, take.listen, take.attempt, std::move(front), std::move(read.pin)))
    return Check::End;
  return Check::GoOn;
}

void commit(const Application& app, const PillEnvironment& env, const std::optional<RequestOrigin>& origin) {
  const FlushId flush = next_flush_id();
  AttemptId attempt = 0;
  {
    auto pill = app.state().pill->lock();
    if (!pill_is_active(pill->phase)) return;
    if (!origin_names_take(*pill, origin)) {
      env.log("pill: stale commit request dropped (origin superseded)");
      return;
    }
    // A second send replaces the pending flush; `warming_since` stays, so the wait for a loading
    // engine keeps counting from the first send.
    if (pill->take) {
      pill->take->finish_kind = FinishKind::Commit;
      pill->take->pending_flush = flush;
      pill->take->finish_requested_at = env.now();
    }
    attempt = pill->attempt;
  }

  std::optional<std::chrono::milliseconds> delay;
  {
    auto backend = app.state().backend.lock();
    if (*backend) {
      send_decoder_request(**backend, flush);
      delay = arm_finish_budget(**backend);
    }
  }
  if (!delay) {
    finalize_and_signal(app, env, FinishKind::Commit, attempt, flush);
    return;
  }
  app.workers().start("", "failed to spawn thread",
                       [&app, &env, delay = *delay, attempt, flush](std::stop_token stop) {
                         flush_watchdog(app, env, delay, attempt, flush, stop);
                       });
}

// Whether the running backend still works on what was heard: its engine loading, or a final decode
// queued or running. False without a backend.
bool backend_busy(const Application& app) {
  auto backend = app.state().backend.lock();
  if (!*backend) return false;
  const BackendProgress progress = read_backend_progress(**backend);
  return !progress.engine_ready || progress.final_decode_outstanding;
}

}  // namespace

void pill_finish_request(const Application& app, const PillEnvironment& env, FinishKind kind,
                         std::optional<RequestOrigin> origin) {
  Take take;
  {
    auto pill = app.state().pill->lock();
    if (!pill_is_active(pill->phase)) return;
    if (!origin_names_take(*pill, origin)) {
      env.log("pill: stale finish request dropped (origin superseded)");
      return;
    }
    take = Take{listen_id().load(), pill->attempt};
  }

  if (kind == FinishKind::Discard) {
    discard(app, env, origin);
    return;
  }
  for (auto* check : {check_app_moved, check_field_moved, check_lens_selection, check_lens_noop, confirm_new_target})
    if (check(app, env, take) == Check::End) return;
  commit(app, env, origin);
}

bool origin_is_current(const Application& app, std::optional<RequestOrigin> origin) {
  if (!origin) return true;
  if (origin->listen_id != listen_id().load()) return false;
  auto pill = app.state().pill->lock();
  return origin->attempt == pill->attempt && pill_is_active(pill->phase);
}

bool store_field_pin_if_current(const Application& app, const PillEnvironment& env, std::uint64_t listen,
                                AttemptId attempt, std::optional<FieldPin> pin) {
  {
    auto pill = app.state().pill->lock();
    if (take_is_current(*pill, Take{listen, attempt})) {
      pill->take->field_pin = std::move(pin);
      pill->take->target_warned = true;
      return true;
    }
  }
  env.log(kDroppedLine);
  return false;
}

bool store_target_if_current(const Application& app, const PillEnvironment& env, std::uint64_t listen,
                             AttemptId attempt, std::optional<FrontApp> front_app, std::optional<FieldPin> pin) {
  {
    auto pill = app.state().pill->lock();
    if (take_is_current(*pill, Take{listen, attempt})) {
      pill->take->front_app = std::move(front_app);
      pill->take->field_pin = std::move(pin);
      return true;
    }
  }
  env.log(kDroppedLine);
  return false;
}

void flush_watchdog(const Application& app, const PillEnvironment& env, std::chrono::milliseconds delay,
                    AttemptId attempt, FlushId flush, std::stop_token stop) {
  if (!env.sleep(stop, delay)) return;

  // While the backend still loads its engine or decodes the tail, cutting now would lose words: look
  // again until the warming ceiling, counted from the send, has passed.
  bool stood_down = false;
  bool cut_short = false;
  for (;;) {
    std::optional<PillInstant> requested_at;
    {
      auto pill = app.state().pill->lock();
      if (pill->attempt == attempt && pill->take && pill->take->pending_flush == flush)
        requested_at = pill->take->finish_requested_at;
    }
    // A flush that landed (or a take that moved on) leaves finalize to drop this call.
    if (!requested_at || !backend_busy(app)) break;
    const auto waited = std::chrono::milliseconds(whole_ms_between(*requested_at, env.now()));
    const std::chrono::milliseconds ceiling = warming_ceiling();
    if (waited >= ceiling) {
      cut_short = true;
      break;
    }
    if (!stood_down) env.log("pill: flush watchdog stood down \u2014 engine loading or decoding (flush " +
                             std::to_string(flush) + ")");
    stood_down = true;
    if (!env.sleep(stop, std::min(kStandDownPoll, ceiling - waited))) return;
  }

  if (cut_short) {
    const std::string note = "the finish ran out of time \u2014 the tail may be missing";
    env.log("pill: flush watchdog cut flush " + std::to_string(flush) + " with a decode outstanding");
    pill_backend_failed(app, env, attempt, flush, note, landed_with_note_message(note));
    return;
  }
  if (pill_finalize(app, env, FinishKind::Commit, attempt, flush, true))
    (void)env.send_hotkey(HotkeyCommand{.code = HotkeyCode::TeardownDone});
}

}  // namespace quillon
