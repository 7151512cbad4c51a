#include "preparation/prepare_engine.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "clock/stamps.h"
#include "concurrency/worker.h"
#include "logging/log_line.h"
#include "models/model_dir.h"
#include "models/pin_trust.h"
#include "parakeet/parakeet_engine.h"
#include "parakeet/parakeet_model_files.h"
#include "preparation/cloud_gate.h"
#include "preparation/engine_label.h"
#include "records/json_writer.h"
#include "whisper/whisper_decoder.h"
#include "whisper/whisper_model_files.h"

namespace quillon {
namespace {

constexpr std::string_view kTier = "dictation";

std::atomic<std::uint32_t> fallbacks{0};

// One preparation: the application, where things come from, and the stop request.
struct Preparation {
  const Application& app;
  const EngineSources& sources;
  std::stop_token stop;
  std::filesystem::path models;
  ProgressContext progress_context;
  std::optional<PinnedSet> loaded_pins;  // the files of the engine loaded, once it has loaded

  void status(std::string_view phase, std::int32_t pct = -1) const {
    set_model_setup_status(app, phase, kTier, pct, "");
  }
  ModelFetchOptions fetch() const {
    ModelFetchOptions options = sources.fetch;
    options.limits.stop = stop;
    return options;
  }
  ModelProgressCallback dictation_progress() {
    return [this](const ModelProgress& step) { report_dictation_progress(progress_context, step); };
  }
};

void log_loaded_since(std::chrono::steady_clock::time_point t0) {
  log_line("model loaded in " + format_duration(std::chrono::steady_clock::now() - t0));
}

// Loads the engine from the files `fetch` brings in. When the load fails, the copies no load has
// proven (a first pin that may hold a broken copy from the hub, or a file changed since its pin) are
// removed and fetched once more, and the engine loaded again; a second failure says what to do. Every
// successful load proves the pins it loaded from.
Result<SharedSpeechEngine> load_proving_pins(
    Preparation& p, const std::function<ModelResult<std::filesystem::path>()>& fetch,
    const std::function<PinnedSet(const std::filesystem::path&)>& pins_of,
    const std::function<Result<SharedSpeechEngine>(const std::filesystem::path&)>& load) {
  ModelResult<std::filesystem::path> fetched = fetch();
  if (!fetched) return make_error(fetched.error().text());
  const auto t0 = std::chrono::steady_clock::now();
  Result<SharedSpeechEngine> engine = load(*fetched);
  if (!engine) {
    const PinnedSet pins = pins_of(*fetched);
    const ModelResult<std::vector<std::string>> removed = discard_unproven_copies(pins);
    if (!removed) log_line("models: could not remove the copies that failed to load: " + removed.error().text());
    // Every file is the copy that loaded before: fetching again would bring the same bytes.
    if (!removed || removed->empty()) return engine;
    std::string names;
    for (const std::string& key : *removed) names += (names.empty() ? "" : ", ") + key;
    log_line("models: " + engine.error() + " — fetching " + names + " once more");
    fetched = fetch();
    if (!fetched) return make_error(fetched.error().text());
    engine = load(*fetched);
    if (!engine) return make_error(engine.error() + std::string(kFreshCopyFailed));
  }
  p.loaded_pins = pins_of(*fetched);
  record_proven_pins(*p.loaded_pins);
  log_loaded_since(t0);
  return engine;
}

Result<SharedSpeechEngine> prepare_whisper(Preparation& p, const std::string& label) {
  p.status("load");
  bool loading = false;
  QUILLON_TRY_ASSIGN(
      SharedSpeechEngine decoder,
      load_proving_pins(
          p,
          [&] {
            ModelResult<std::filesystem::path> file =
                ensure_whisper_model(label, p.models, p.dictation_progress(), p.fetch());
            if (file && !loading) p.status("load");
            loading = true;
            return file;
          },
          whisper_pinned_set,
          [&](const std::filesystem::path& file) -> Result<SharedSpeechEngine> {
            Result<SharedSpeechEngine> loaded = p.sources.load_whisper(file);
            if (!loaded) return make_error("whisper: " + loaded.error());
            return loaded;
          }));
  // Core ML is not part of this build: no first-run note.
  p.status("warmup");
  decoder->warm();
  return decoder;
}

// The Parakeet engine `name`, its files brought in with `progress`, loaded; not warmed.
Result<SharedSpeechEngine> load_parakeet(Preparation& p, std::string_view name, const ModelProgressCallback& progress) {
  return load_proving_pins(p, [&] { return download_parakeet_model(name, p.models, progress, p.fetch()); },
                           [&](const std::filesystem::path&) { return parakeet_pinned_set(p.models); },
                           [&](const std::filesystem::path& folder) -> Result<SharedSpeechEngine> {
                             Result<SharedSpeechEngine, ParakeetError> loaded = p.sources.load_parakeet(folder);
                             if (!loaded) return make_error(loaded.error().text());
                             return std::move(loaded).value();
                           });
}

void ignore_progress(const ModelProgress&) {}

Result<SharedSpeechEngine> prepare_parakeet(Preparation& p, const std::string& label) {
  p.status("load");
  QUILLON_TRY_ASSIGN(SharedSpeechEngine engine, load_parakeet(p, label, p.dictation_progress()));
  p.status("warmup");
  engine->warm();
  return engine;
}

AppSettings settings_copy(const Application& app) { return *app.state().settings->lock(); }

Result<SharedSpeechEngine> prepare_cloud(Preparation& p, const std::string& label) {
  QUILLON_TRY(check_cloud_gate(label, settings_copy(p.app)));
  p.status("load");
  QUILLON_TRY_ASSIGN(SharedSpeechEngine local, load_parakeet(p, kParakeetModelName, ignore_progress));

  CloudServices& cloud = *p.sources.cloud;
  CloudRoute route;
  if (std::optional<std::string> key = cloud.provider_key("elevenlabs")) {
    route = CloudDirect{std::move(*key)};
  } else if (cloud.account_access_token()) {
    route = CloudProxy{cloud.cloud_base_url(), [&cloud] { return cloud.account_access_token(); }};
  } else {
    return make_error(std::string(kCloudSignInNeeded));
  }
  QUILLON_TRY_ASSIGN(SharedSpeechEngine batch, cloud.make_cloud_batch_engine(std::move(route)));
  // The engine is used only by the application's own threads, all joined before the application goes.
  CloudNoticeSink sink = [&app = p.app](std::string_view reason) { notify_cloud_fallback(app, reason); };
  QUILLON_TRY_ASSIGN(SharedSpeechEngine hedged,
                     cloud.make_hedged_cloud_engine(std::move(batch), std::move(local), std::move(sink)));
  p.status("warmup");
  hedged->warm();
  return hedged;
}

Result<SharedSpeechEngine> prepare_realtime(Preparation& p, const std::string& label) {
  QUILLON_TRY(check_cloud_gate(label, settings_copy(p.app)));
  // The key itself is looked up again by every streaming take.
  if (!p.sources.cloud->provider_key("elevenlabs")) return make_error(std::string(kRealtimeKeyNeeded));
  p.status("load");
  QUILLON_TRY_ASSIGN(SharedSpeechEngine engine, load_parakeet(p, kParakeetModelName, ignore_progress));
  p.status("warmup");
  engine->warm();
  return engine;
}

constexpr std::chrono::seconds kAuditDelay{10};

// Checks the files the engine `label` loaded against their proven pins, at idle priority, once
// `audit_wait` has let the first takes go by. A file that no longer matches is logged and removed, and
// the engine, if it is still the one stored, prepared afresh on a thread of its own at normal priority.
void start_pin_audit(const Application& app, const EngineSources& sources, std::string label, PinnedSet pins) {
  (void)app.workers().start(
      "ql-pin-audit", "spawn pin audit",
      [&app, sources, label = std::move(label), pins = std::move(pins)](std::stop_token stop) {
        if (!sources.audit_wait(stop, kAuditDelay)) return;
        lower_to_idle_priority();
        const std::vector<PinDrift> drifts = audit_proven_pins(pins, stop);
        if (drifts.empty() || stop.stop_requested()) return;
        for (const PinDrift& drift : drifts) {
          log_line("models: " + drift.key + " no longer matches its pin (pinned " + drift.pinned + ", found " +
                   drift.found + ") — fetching it again");
          std::error_code ignored;
          std::filesystem::remove(drift.path, ignored);
        }
        {
          auto decoder = app.state().decoder.lock();
          if (!decoder->has_value() || (*decoder)->label != label) return;
          decoder->reset();
        }
        (void)app.workers().start("ql-pin-reload", "spawn engine reload", [&app, sources](std::stop_token stop) {
          (void)prepare_speech_engine(app, sources, std::move(stop));
        });
      });
}

// Shown as the setup status and logged as it happens, so the user learns of it before the next take.
Err<std::string> preparation_failed(const Application& app, const std::string& text) {
  log_line("engine preparation failed: " + text);
  set_model_setup_status(app, "error", kTier, -1, text);
  return make_error(text);
}

}  // namespace

Result<SharedSpeechEngine> prepare_speech_engine(const Application& app, const EngineSources& sources,
                                                 std::stop_token stop) {
  AppState& state = app.state();
  auto decoder = state.decoder.lock();
  const std::string label = engine_label(state);

  if (decoder->has_value() && (*decoder)->label == label) {
    // A cloud engine is handed out only while its consent (and Labs switch) still hold.
    const Status gate = check_cloud_gate(label, settings_copy(app));
    if (gate) return (*decoder)->engine;
    decoder->reset();
    return preparation_failed(app, gate.error());
  }

  Preparation p{app, sources, stop, model_dir(), dictation_progress_context(app, sources.now), std::nullopt};
  Result<SharedSpeechEngine> engine = label == kCloudEngine      ? prepare_cloud(p, label)
                                      : label == kRealtimeEngine ? prepare_realtime(p, label)
                                      : is_parakeet_label(label) ? prepare_parakeet(p, label)
                                                                 : prepare_whisper(p, label);
  if (stop.stop_requested()) return make_error(std::string("engine preparation stopped"));
  if (!engine) return preparation_failed(app, engine.error());

  *decoder = LoadedDecoder{label, *engine};
  // Only a Whisper engine leaves room for the faster partials decoder beside it.
  std::optional<SharedSpeechEngine> released;  // let go of after the lock
  if (label == kCloudEngine || label == kRealtimeEngine || is_parakeet_label(label))
    released = std::exchange(*state.partial.lock(), std::nullopt);
  p.status("ready", 100);
  if (p.loaded_pins) start_pin_audit(app, sources, label, std::move(*p.loaded_pins));
  return engine;
}

void notify_cloud_fallback(const Application& app, std::string_view reason) {
  const std::uint32_t n = fallbacks.fetch_add(1) + 1;
  log_line("cloud_fallback: " + std::string(reason) + " (count since launch " + std::to_string(n) + ")");
  const std::string text = "cloud unavailable — used Parakeet (" + std::to_string(n) + "× since launch)";
  (void)app.windows().emit_all("cloud_fallback", json_text(text));
  if (app.state().pill_listening->load()) {
    JsonWriter hint;
    hint.begin_object().key("kind").string_value("hint").key("message").string_value(text).end_object();
    (void)app.windows().emit_to("pill", "pill", hint.take());
  }
}

std::uint32_t fallback_count() { return fallbacks.load(); }

std::uint32_t count_cloud_fallback() { return fallbacks.fetch_add(1) + 1; }

}  // namespace quillon
