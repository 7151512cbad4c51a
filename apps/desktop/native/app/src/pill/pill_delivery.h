// The last step of a sent take: a worker of its own inserts the rendered text into the target, writes
// the take's "dictation: id=" line, tells the pill how it went and closes the panel while the take
// still owns it. A failed insertion never loses the words: the take that caused it shows them in its
// error, and an older take's words go to the captures session or, where that is switched off or the
// field is secure, into the application error the main window shows.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/application.h"
#include "pill_interface/dictation_report.h"
#include "pill/pill_environment.h"
#include "pill_state/pill_state.h"
#include "records/format_profile_json.h"
#include "target_apps/insertion.h"
#include "target_apps/target_apps.h"

namespace quillon {

// One delivery, owned by its worker.
struct PillDelivery {
  AttemptId attempt = 0;
  DictationReport report;
  RenderedText rendered;
  std::optional<FrontApp> front_app;
  std::optional<FieldPin> field_pin;
  StringMap app_overrides;  // a copy of `insert_app_overrides`
  std::optional<PillInstant> finish_requested_at;
  bool archive_failed = true;  // `insert_archive_commits` at the commit
};

// Takes delivered since launch; the summon offers its push-to-talk tip from the third on.
std::atomic<std::uint32_t>& successful_pill_commits();

// The worker body: inserts, reports, and on success closes the panel at once; an error stays readable
// in the pill for 5 s.
void pill_delivery_job(const Application& app, const PillEnvironment& env, PillDelivery job);

// Starts `pill_delivery_job` on an unnamed worker of the application.
void start_pill_delivery(const Application& app, const PillEnvironment& env, PillDelivery job);

// Whether the error of take `attempt` may be shown: true while that take still owns the panel (its
// attempt, Idle or Finishing). Otherwise a newer take owns it and the words of the failed one are kept
// elsewhere: in the captures session when `archive` is on and the focused field is not secure, else
// in an application error together with `message`.
bool pill_report_insert_error(const Application& app, const PillEnvironment& env, AttemptId attempt,
                              std::string_view message, const std::string& text, bool archive);

// What a write that failed leaves behind: the report line with `outcome` and no insertion, then the
// pill's error with the words not written (closed 5 s later) while the take owns the panel.
void pill_show_write_failure(const Application& app, const PillEnvironment& env, AttemptId attempt,
                             const DictationReport& report, std::string_view outcome, const std::string& message,
                             const std::string& text, bool archive);

// Writes the take's report line through the environment's log.
void log_take_report(const PillEnvironment& env, const DictationReport& report, const DictationEnd& end);

// `bundle_id` when there is one (not empty); else the bundle id of the application in front now, if
// any.
std::optional<std::string> target_bundle_id(TargetApps& targets, const std::optional<std::string>& bundle_id);

// Appends `text` to the captures session on an unnamed worker, unless the focused field is secure by
// then: what was dictated into a password field is never written down.
void archive_unless_secure(const Application& app, const PillEnvironment& env, std::string text);

}  // namespace quillon
