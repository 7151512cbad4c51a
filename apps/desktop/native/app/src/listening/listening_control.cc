/*
 * Starts and stops the one backend kept in the state's backend slot. A start passes the cloud
 * gate, the microphone and, for a pill take on live streaming, the key check before it picks
 * engines; it then fills the slot by the streaming or the local path and sets the listening flag.
 * An undecided microphone ends the start with an error, and a worker thread asks and may start
 * again. A stop clears the flag, moves the ListenId on, empties the slot and ends the backend's
 * threads after the lock is released.
 */
#include "listening/listening_control.h"

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include "app/app_error.h"
#include "cloud/provider_time.h"
#include "config/environment.h"
#include "ingest/ingest_loop.h"
#include "listening/millis_variable.h"
#include "listening/pill_activity.h"
#include "tray/tray_title.h"
#include "logging/log_line.h"
#include "preparation/cloud_gate.h"
#include "preparation/cloud_services.h"
#include "preparation/deferred_load.h"
#include "preparation/engine_label.h"
#include "preparation/prepare_engine.h"
#include "publishing/publish.h"
#include "records/json_writer.h"
#include "streaming/take_notices.h"

namespace quillon {
namespace {

void write_log(const ListeningServices& services, std::string_view line) {
  if (services.log)
    services.log(line);
  else
    log_line(line);
}

std::string hint_json(std::string_view message) {
  std::string out = "{\"kind\":\"hint\",\"message\":";
  append_json_string(out, message);
  out += '}';
  return out;
}

bool has_prefix(std::string_view label, std::string_view prefix) { return label.starts_with(prefix); }

// The engine listening decodes through: the loaded one when it was loaded for `label` and "decoder
// lock" is free at once, else a deferred engine whose load starts now.
struct ChosenEngine {
  SharedSpeechEngine engine;
  // Not ready until the deferred load is done; a default-made one counts as ready at once.
  std::shared_ptr<const EngineReadiness> readiness;
};

ChosenEngine choose_engine(const Application& app, const ListeningServices& services, const std::string& label) {
  {
    // The block gives the guard back before the hint goes out and the load starts; a busy lock
    // counts as not loaded.
    auto attempt = app.state().decoder.try_lock();
    if (attempt) {
      const std::optional<LoadedDecoder>& loaded = **attempt.guard;
      if (loaded && loaded->engine && loaded->label == label)
        return {loaded->engine, std::make_shared<const EngineReadiness>()};
    }
  }
  (void)app.windows().emit_to("pill", "pill", hint_json(kWarmingHint));
  std::shared_ptr<DeferredEngine> deferred = services.start_deferred_load(app);
  // One object in both roles: decoding through it and asking whether it is ready concern the same
  // load.
  return {deferred, deferred};
}

// The live-partials engine: none for Parakeet and the cloud engines; otherwise the stored one, when
// "partial lock" is free at once (the preload holds it through a whole download).
SharedSpeechEngine choose_partials_decoder(AppState& state, std::string_view label) {
  if (has_prefix(label, "parakeet") || has_prefix(label, "scribe-")) return nullptr;
  auto attempt = state.partial.try_lock();
  if (!attempt) return nullptr;
  const std::optional<SharedSpeechEngine>& stored = **attempt.guard;
  return stored ? *stored : nullptr;
}

void run_mic_prompt(const Application& app, const ListeningServices& services, bool resume_after_prompt);

// Succeeds on a granted microphone only. While the system's prompt is still to be answered the
// start fails with the prompt text, and the prompt thread takes over.
Status ask_for_microphone(const Application& app, const ListeningServices& services, bool resume_after_prompt) {
  switch (services.mic->status()) {
    case MicPermission::Granted:
      return ok_status();
    case MicPermission::Undetermined: {
      // The mark lets one prompt run at a time; a second start gets the same text and no thread.
      if (!claim_mic_prompt()) return make_error(std::string(kMicPromptOpen));
      // The thread outlives this call, so `services` is copied; `app` and the object behind
      // `services.mic` are only referred to and must outlast the worker.
      const bool started = app.workers().start(
          "ql-mic-prompt", "spawn mic prompt",
          [&app, services, resume_after_prompt](std::stop_token) { run_mic_prompt(app, services, resume_after_prompt); });
      // Without a thread nobody else would give the mark back, and later starts would be told to
      // answer a prompt that isn't there.
      if (!started) release_mic_prompt();
      return make_error(std::string(kMicPromptOpen));
    }
    case MicPermission::Denied:
      break;
  }
  return make_error(std::string(kMicAccessOff));
}

void run_mic_prompt(const Application& app, const ListeningServices& services, bool resume_after_prompt) {
  const MicPermission answer = services.mic->request();
  // Given back before the resume below, whose own start could otherwise not claim the prompt
  // again.
  release_mic_prompt();
  (void)app.windows().emit_to("main", "mic_access", json_text(std::string(mic_permission_name(answer))));
  if (answer != MicPermission::Granted) {
    (void)emit_app_error(app, kMicAccessOff);
    return;
  }
  AppState& state = app.state();
  // The prompt may have stood open for long, so the toggle's conditions are checked anew.
  if (!resume_after_prompt || state.listening->load() || pill_is_active(state) || pill_is_finishing(state)) return;
  write_log(services, "mic granted \u2014 resuming listening");
  // false: this start may open another prompt, but its answer resumes nothing.
  const Status started = start_listening(app, false, services);
  if (!started) {
    (void)emit_app_error(app, started.error());
    return;
  }
  // The toggle returned with its refusal before these two steps, so they are made up for here.
  update_tray_listening(app, true);
  publish_doc(app);
}

// A pill take on the live streaming engine: the take thread with the chosen engine as its shadow. The
// consent, labs and key checks have been made; the key goes into the route and nowhere else.
Status start_streaming_path(const Application& app, const ListeningServices& services,
                            std::optional<ListenBackend>& slot, ChosenEngine chosen, std::string key) {
  AppState& state = app.state();
  TakeServices take_services = services.take_services(app);
  StreamingConfig config;
  config.take_id = "rt-" + std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                              std::chrono::system_clock::now().time_since_epoch())
                                              .count());
  config.model = env_text("QUILLON_REALTIME_MODEL");
  config.route = RealtimeByok{std::move(key)};
  config.budget = std::chrono::milliseconds(millis_variable(kStreamBudgetVariable, kDefaultStreamBudgetMs));
  // Built before `take_services` is moved into the session, as it needs the log.
  config.notices = make_take_notice_sink(app, take_services.log);
  config.engine = std::move(chosen.engine);
  config.readiness = std::move(chosen.readiness);

  auto take = std::make_shared<StreamingTakeState>();
  auto [ingest, receiver] = make_channel<IngestItem>();
  const Status started =
      start_streaming_session(take, std::move(config), std::move(ingest), std::move(take_services), app.workers());
  // Nothing is stored yet: the slot stays empty, the flag stays as it was and no ingest thread
  // starts.
  if (!started) return make_error("stt backend: " + started.error());
  (void)services.spawn_ingest(app, std::move(receiver));
  slot.emplace(ListenBackend{std::move(take)});
  state.listening->store(true);
  return ok_status();
}

Status start_local_path(const Application& app, const ListeningServices& services, std::optional<ListenBackend>& slot,
                        ChosenEngine chosen, SharedSpeechEngine partials) {
  AppState& state = app.state();
  LocalBackendConfig config;
  // Copied here and moved into the slot further down, so the threads and the slot share the same
  // engines.
  config.engine = chosen.engine;
  config.partials_engine = partials;
  config.readiness = chosen.readiness;
  config.is_local = chosen.engine->is_local();
  config.trace = backend_trace_enabled();
  // Read now because `config` is moved away below.
  const std::uint64_t end_silence_ms = config.end_silence_ms;
  auto [ingest, receiver] = make_channel<IngestItem>();
  std::shared_ptr<LocalBackend> threads = services.start_local(std::move(config), std::move(ingest));
  (void)services.spawn_ingest(app, std::move(receiver));
  // Stored even when `threads` is null: the application then counts as listening until
  // stop_listening empties the slot.
  slot.emplace(ListenBackend{LocalListenBackend{.engine = std::move(chosen.engine),
                                                .partials_decoder = std::move(partials),
                                                .readiness = std::move(chosen.readiness),
                                                .threads = std::move(threads),
                                                .end_silence_ms = end_silence_ms}});
  state.listening->store(true);
  return ok_status();
}

}  // namespace

Status start_listening(const Application& app, bool resume_after_prompt) {
  return start_listening(app, resume_after_prompt, program_listening_services());
}

Status start_listening(const Application& app, bool resume_after_prompt, const ListeningServices& services) {
  AppState& state = app.state();
  // Held to the end, so two starts at once cannot both find the slot empty.
  auto backend = state.backend.lock();
  if (backend->has_value()) return ok_status();

  // No audio leaves the machine without consent: a cloud label that fails the gate starts nothing.
  const std::string label = engine_label(state);
  {
    AppSettings settings = *state.settings->lock();
    const Status allowed = check_cloud_gate(label, settings);
    if (!allowed) {
      (void)drop_stored_cloud_engines(state);
      return allowed;
    }
  }

  QUILLON_TRY(ask_for_microphone(app, services, resume_after_prompt));

  const bool streaming = label == kRealtimeEngine && state.pill_listening->load();
  std::optional<std::string> realtime_key;
  if (streaming) {
    // Asked before an engine is chosen, or a take that cannot run would show the warming hint and
    // start a load.
    realtime_key = services.provider_key("elevenlabs");
    if (!realtime_key) return make_error(std::string(kRealtimeKeyNeeded));
  }

  ChosenEngine chosen = choose_engine(app, services, label);
  SharedSpeechEngine partials = choose_partials_decoder(state, engine_label(state));
  set_last_provider_ms(0);

  if (streaming)
    return start_streaming_path(app, services, *backend, std::move(chosen), std::move(*realtime_key));
  if (label == kRealtimeEngine) {
    write_log(services, "streaming: hands-free session uses the local engine (streaming is per-dictation)");
    (void)app.windows().emit_to("main", "cloud_fallback", json_text(std::string(kHandsFreeStreamingNotice)));
  }
  return start_local_path(app, services, *backend, std::move(chosen), std::move(partials));
}

void stop_listening(const Application& app) {
  AppState& state = app.state();
  state.listening->store(false);
  // After the id has moved, taking and dropping each of the two locks waits out whoever still held
  // it with the old id.
  listen_id().fetch_add(1);
  { (void)state.pill->lock(); }
  { (void)state.session->lock(); }
  std::optional<ListenBackend> taken;
  {
    auto backend = state.backend.lock();
    taken = std::exchange(*backend, std::nullopt);
  }
  if (!taken) return;
  if (auto* local = std::get_if<LocalListenBackend>(&taken->value)) {
    if (!local->threads) return;
    local->threads->stop();
    DecodeThreads decode = local->threads->take_decode_threads();
    if (decode.empty()) return;
    // Read here because `taken`, and `local` with it, is gone when this function returns, while
    // the reaper may run on.
    const bool trace = local->threads->trace();
    // When shutdown already began no reaper starts: the threads are joined here as the body goes.
    (void)app.workers().start("ql-backend-reaper", "failed to spawn thread",
                              [decode = std::move(decode), trace](std::stop_token) mutable {
                                reap_backend(std::move(decode), trace);
                              });
    return;
  }
  // The take ends at its next look; its reaper, started with it, joins the thread.
  StreamingTakeState& take = *std::get<std::shared_ptr<StreamingTakeState>>(taken->value);
  take.worker_channel.lock()->reset();
  // Set before the waker is released, so a take that wakes up finds the flag already set.
  take.stop.store(true);
  // The pointer is copied under its lock and used after it; with null there is nothing to wake.
  if (std::shared_ptr<std::counting_semaphore<>> waker = *take.waker.lock()) waker->release();
}

}  // namespace quillon
