/*
 * Turns the steps reported by a model preparation into the one stored setup status and a window
 * event. Both progress callbacks end in `set_model_setup_status`, which replaces the stored record
 * and then emits the same content as JSON. Download steps pass through a spacing check first,
 * whose only memory is the `ProgressContext` the caller keeps between calls.
 */
#include "setup_status/model_setup.h"

#include <utility>
#include <variant>

namespace quillon {
namespace {

constexpr std::chrono::milliseconds kReportSpacing{150};
constexpr std::uint64_t kBytesPerMb = 1'048'576;

// Shows a download step unless the last one shown is less than 150 ms ago (or the clock reads
// earlier than it).
void report_download(ProgressContext& context, const ModelDownloadStep& step, std::string_view tier) {
  const std::chrono::steady_clock::time_point now = context.now();
  // A step that comes too early is dropped, not queued, and `last_report` stays as it was. Spacing
  // therefore counts from the last step shown: after one at 0 ms, a step at 100 ms is lost and one
  // at 150 ms is shown.
  if (now < context.last_report || now - context.last_report < kReportSpacing) return;
  context.last_report = now;
  // Whole-number division rounds down; testing `total` first also keeps an unknown size of 0 from
  // being a divisor.
  const std::int32_t pct = step.total > 0 ? static_cast<std::int32_t>(step.done * 100 / step.total) : -1;
  const std::string detail = step.file + " — " + std::to_string(step.done / kBytesPerMb) + " MB";
  set_model_setup_status(*context.app, "download", tier, pct, detail);
}

}  // namespace

void write_json(JsonWriter& w, const ModelSetupStatus& status) {
  w.begin_object();
  w.key("phase").string_value(status.phase);
  w.key("tier").string_value(status.tier);
  w.key("pct").signed_value(status.pct);
  w.key("detail").string_value(status.detail);
  w.end_object();
}

void set_model_setup_status(const Application& app, std::string_view phase, std::string_view tier,
                            std::int32_t pct, std::string_view detail) {
  ModelSetupStatus status{std::string(phase), std::string(tier), pct, std::string(detail)};
  // The text must be built before the next statement moves the strings out of `status`.
  std::string payload = json_text(status);
  *app.state().setup->lock() = std::move(status);
  (void)app.windows().emit_to("main", "model_setup", payload);
}

std::string model_setup_status_json(const Application& app) {
  // The guard is a temporary that ends with this statement, so the JSON is built from the copy
  // with the lock already released.
  ModelSetupStatus status = *app.state().setup->lock();
  return json_text(status);
}

ProgressContext dictation_progress_context(const Application& app, SteadyNow now) {
  const std::chrono::steady_clock::time_point start = now();
  return ProgressContext{&app, start - std::chrono::seconds(1), std::move(now)};
}

ProgressContext preview_progress_context(const Application& app, SteadyNow now) {
  const std::chrono::steady_clock::time_point start = now();
  return ProgressContext{&app, start, std::move(now)};
}

void report_dictation_progress(ProgressContext& context, const ModelProgress& progress) {
  if (const auto* download = std::get_if<ModelDownloadStep>(&progress)) {
    report_download(context, *download, "dictation");
  } else {
    // Stage steps leave `last_report` untouched, so they don't delay the next download step.
    set_model_setup_status(*context.app, "stage", "dictation", -1, "");
  }
}

void report_preview_progress(ProgressContext& context, const ModelProgress& progress) {
  if (const auto* download = std::get_if<ModelDownloadStep>(&progress)) report_download(context, *download, "preview");
}

}  // namespace quillon
