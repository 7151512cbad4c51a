// What the front end shows while a speech model is downloaded, checked, loaded and warmed: the one
// `ModelSetupStatus` of the application state, changed by every preparation step and sent to the main
// window as event "model_setup" ({"phase", "tier", "pct", "detail"}, keys in that order), and the two
// progress callbacks that turn the model preparers' steps into such changes, at most one download
// step per 150 ms.
//
// The dictation tier is the engine that transcribes dictation, the preview tier the partials decoder
// preloaded for live previews; both share the one status, so the later change wins.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "app/application.h"
#include "models/model_progress.h"
#include "records/json_writer.h"
#include "state/app_state.h"

namespace quillon {

// {"phase":…,"tier":…,"pct":…,"detail":…}, in this order (not sorted): the order of the record.
void write_json(JsonWriter& w, const ModelSetupStatus& status);

// Stores the new status under "setup lock" (a poisoned one stops the program with its text), then,
// with no lock held, emits "model_setup" to the window "main". A failed emission is dropped: the
// stored status is already current. Callable from any thread, also with "decoder lock" or
// "partial lock" held.
void set_model_setup_status(const Application& app, std::string_view phase, std::string_view tier,
                            std::int32_t pct, std::string_view detail);

// The stored status as JSON, copied under "setup lock": the reply of the command
// `model_setup_status`.
std::string model_setup_status_json(const Application& app);

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// What a progress callback keeps between steps of one preparation: the application it reports to,
// when it last reported a download step, and its clock. Used on the preparing thread only.
struct ProgressContext {
  const Application* app;
  std::chrono::steady_clock::time_point last_report;
  SteadyNow now;
};

// For a preparation of the dictation engine: the last report lies one second back, so the first
// download step is always shown.
ProgressContext dictation_progress_context(const Application& app, SteadyNow now = std::chrono::steady_clock::now);
// For the preview preload: the last report is now, so steps of the first 150 ms are not shown.
ProgressContext preview_progress_context(const Application& app, SteadyNow now = std::chrono::steady_clock::now);

// A stage step shows "stage" at once; a download step at least 150 ms after the last shown one shows
// "download" with the percent (-1 without a total) and "{file} — {MiB done} MB".
void report_dictation_progress(ProgressContext& context, const ModelProgress& progress);
// As the dictation tier's download steps, with tier "preview"; stage steps are not shown.
void report_preview_progress(ProgressContext& context, const ModelProgress& progress);

}  // namespace quillon
