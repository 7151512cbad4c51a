/*
 * Warms up engines at start-up in two stages: the chosen engine first, then a second Whisper
 * decoder for previews, but only when the chosen engine is neither Parakeet nor cloud. The stop
 * token is handed to both stages and checked again between steps, so a shutdown leaves the preview
 * status untouched.
 */
#include "preparation/preload.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "clock/stamps.h"
#include "logging/log_line.h"
#include "models/model_dir.h"
#include "preparation/engine_label.h"
#include "setup_status/model_setup.h"
#include "whisper/whisper_model_files.h"

namespace quillon {
namespace {

constexpr std::string_view kPartialsModel = "base.en";

void preview_ready(const Application& app) { set_model_setup_status(app, "ready", "preview", 100, ""); }

// base.en, downloaded, loaded and warmed; none on any failure (the user sees no message for it).
std::optional<SharedSpeechEngine> load_partials_decoder(const Application& app, const EngineSources& sources,
                                                         std::stop_token stop) {
  ProgressContext context = preview_progress_context(app, sources.now);
  ModelFetchOptions fetch = sources.fetch;
  // The stop token goes into a copy of the fetch options, because `sources` is shared and const.
  fetch.limits.stop = stop;
  const ModelResult<std::filesystem::path> file = ensure_whisper_model(
      kPartialsModel, model_dir(), [&context](const ModelProgress& step) { report_preview_progress(context, step); },
      fetch);
  // load_whisper takes no stop token, so this is the last chance to leave before the load and
  // warm-up.
  if (!file || stop.stop_requested()) return std::nullopt;
  Result<SharedSpeechEngine> decoder = sources.load_whisper(*file);
  if (!decoder) return std::nullopt;
  (*decoder)->warm();
  return std::move(decoder).value();
}

}  // namespace

void preload_engines(const Application& app, const EngineSources& sources, std::stop_token stop) {
  reclaim_legacy_duplicates(model_dir());

  const auto t0 = std::chrono::steady_clock::now();
  if (!prepare_speech_engine(app, sources, stop)) return;
  log_line("decoder ready in " + format_duration(std::chrono::steady_clock::now() - t0));

  // Parakeet and the cloud engines make their own live text: no partials decoder beside them.
  const std::string label = engine_label(app.state());
  if (is_parakeet_label(label) || is_cloud_label(label)) {
    preview_ready(app);
    return;
  }

  // Taken only after the chosen engine is ready, so preparing that engine does not hold up users
  // of the partials slot.
  auto partial = app.state().partial.lock();
  if (partial->has_value() || stop.stop_requested()) return;
  if (std::optional<SharedSpeechEngine> decoder = load_partials_decoder(app, sources, stop)) {
    *partial = std::move(decoder);
    log_line("partials decoder (base.en) preloaded");
  }
  // Reached after a failed partials load as well, since previews are optional.
  if (!stop.stop_requested()) preview_ready(app);
}

}  // namespace quillon
