/*
 * Inserts a finished take's text on an application worker and settles what becomes of its words. A
 * successful insertion is logged and counted, then the panel is released at once. A failed one is
 * logged first and reaches the pill only if the take still owns the panel; otherwise the words are
 * archived or put into an application error. The workers capture the application and environment
 * by reference, so both must outlive them, while the job or text is moved in.
 */
#include "pill/pill_delivery.h"

#include <stop_token>
#include <utility>

#include "app/app_error.h"
#include "captures/captures.h"
#include "pill/pill_panel_release.h"
#include "records/json_writer.h"

namespace quillon {
namespace {

// The words travel beside the message, giving {"kind":"error","message":"m","text":"t"} for
// message m and text t.
std::string error_payload(std::string_view message, std::string_view text) {
  JsonWriter w;
  w.begin_object().key("kind").string_value("error").key("message").string_value(message);
  w.key("text").string_value(text).end_object();
  return w.take();
}

// Dereferences `env.targets`, which is null by default, so the environment must set it before any
// delivery or archiving.
bool focused_field_secure(const PillEnvironment& env) { return env.targets->read_field_pin(false, false).secure; }

}  // namespace

std::atomic<std::uint32_t>& successful_pill_commits() {
  static std::atomic<std::uint32_t> count{0};
  return count;
}

void log_take_report(const PillEnvironment& env, const DictationReport& report, const DictationEnd& end) {
  env.log(dictation_report_line(report, end, read_dictation_readings()));
}

bool pill_report_insert_error(const Application& app, const PillEnvironment& env, AttemptId attempt,
                              std::string_view message, const std::string& text, bool archive) {
  // The lock is a temporary of this condition, so it is released before the slower logging, field
  // reading and archiving below.
  if (pill_owns_panel(*app.state().pill->lock(), attempt)) return true;
  if (archive && !focused_field_secure(env)) {
    env.log("insert error suppressed (newer pill owns the panel) \u2014 text archived");
    archive_to_captures(app, text);
  } else {
    env.log("insert error suppressed (newer pill owns the panel) \u2014 text kept in the error");
    (void)emit_app_error(app, "an earlier dictation was not inserted (" + std::string(message) +
                                  ") \u2014 its words: " + text);
  }
  return false;
}

void pill_show_write_failure(const Application& app, const PillEnvironment& env, AttemptId attempt,
                             const DictationReport& report, std::string_view outcome, const std::string& message,
                             const std::string& text, bool archive) {
  // Logged before the ownership check, so a take whose panel has passed to a newer one still gets
  // its report line.
  log_take_report(env, report, DictationEnd{.outcome = outcome});
  if (!pill_report_insert_error(app, env, attempt, message, text, archive)) return;
  (void)app.windows().emit_all("pill", error_payload(message, text));
  release_panel_later(app, attempt, env.sleep);
}

void pill_delivery_job(const Application& app, const PillEnvironment& env, PillDelivery job) {
  const Result<Delivered> delivered =
      deliver_text(*env.insertion, job.rendered, job.app_overrides, job.front_app, job.field_pin);
  if (!delivered) {
    env.log("pill commit failed: " + delivered.error());
    pill_show_write_failure(app, env, job.attempt, job.report, "insert_failed", delivered.error(), job.rendered.plain,
                            job.archive_failed);
    return;
  }
  // Read after the insertion has returned, so the figure includes it: a finish requested at 1000
  // ms and a clock now at 1240 ms give 240. Without a finish request it is 0.
  const std::uint64_t commit_to_visible =
      job.finish_requested_at ? whole_ms_between(*job.finish_requested_at, env.now()) : 0;
  const std::string_view strategy = insert_strategy_name(delivered->strategy);
  env.log("pill_committed: chars=" + std::to_string(delivered->chars) + " strategy=" + std::string(strategy) +
          " insert_ms=" + std::to_string(delivered->insert_ms) +
          " commit_to_visible_ms=" + std::to_string(commit_to_visible));
  log_take_report(env, job.report,
                  DictationEnd{.outcome = "ok",
                               .insert_strategy = strategy,
                               .chars = delivered->chars,
                               .insert_ms = delivered->insert_ms,
                               .release_to_visible_ms = commit_to_visible});
  // Failures have already returned above, so they never count; the atomic add keeps the total
  // right when workers overlap.
  successful_pill_commits().fetch_add(1);
  pill_release_panel(app, job.attempt);
}

void start_pill_delivery(const Application& app, const PillEnvironment& env, PillDelivery job) {
  (void)app.workers().start("", "failed to spawn thread", [&app, env, job = std::move(job)](std::stop_token) mutable {
    // The lambda is `mutable` so that the job can be moved out of its capture; a const capture
    // would be copied.
    pill_delivery_job(app, env, std::move(job));
  });
}

std::optional<std::string> target_bundle_id(TargetApps& targets, const std::optional<std::string>& bundle_id) {
  // An empty id counts as missing, so "" falls through to the front application just as nullopt
  // does.
  if (bundle_id && !bundle_id->empty()) return bundle_id;
  std::optional<FrontApp> front = targets.front_app();
  if (!front || front->bundle_id.empty()) return std::nullopt;
  return front->bundle_id;
}

void archive_unless_secure(const Application& app, const PillEnvironment& env, std::string text) {
  (void)app.workers().start("", "failed to spawn thread", [&app, env, text = std::move(text)](std::stop_token) {
    if (focused_field_secure(env)) {
      env.log("pill: nothing archived (secure field)");
      return;
    }
    archive_to_captures(app, text);
  });
}

}  // namespace quillon
