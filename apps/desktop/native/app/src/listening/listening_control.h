// Turning recognition on and off. Listening control owns the application's one running backend: it
// checks the microphone, uses the loaded engine or starts a deferred load behind a stand-in engine,
// starts the local backend's threads and the ingest thread with a new ListenId, and tears them down
// again. The main-window session is started and stopped through one toggle (the front-end command,
// the tray item, the hotkey and the debug auto-start: listening/listening.h); the pill calls start and
// stop for each take.
//
// Locks: `start_listening` holds "backend lock" throughout and only tries "decoder lock" and "partial
// lock" (a preparation may hold them for a whole download); "settings lock" is taken inside it.
// `stop_listening` takes "pill lock", "session lock" and "backend lock" one after the other and joins
// threads with no lock held.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "app/application.h"
#include "concurrency/channel.h"
#include "deferred/deferred_engine.h"
#include "local_backend/ingest_item.h"
#include "local_backend/local_backend.h"
#include "streaming/streaming_take.h"
#include "target_apps/mic_permission.h"
#include "util/result.h"

namespace quillon {

inline constexpr std::string_view kWarmingHint = "capturing \u2014 engine warming, ink will catch up";
inline constexpr std::string_view kHandsFreeStreamingNotice =
    "hands-free uses the local engine \u2014 live streaming runs per dictation";

// What listening control starts, as seams: the program's answers come from
// `program_listening_services()`; tests swap the microphone, the backend threads, the deferred load
// and the ingest thread.
struct ListeningServices {
  MicAccess* mic = nullptr;
  // Starts the local backend's threads; null: the backend could not run (its failure reached `ingest`).
  std::function<std::shared_ptr<LocalBackend>(LocalBackendConfig config, IngestSender ingest)> start_local;
  // Starts "ql-deferred-load" and returns the engine that waits for it.
  std::function<std::shared_ptr<DeferredEngine>(const Application& app)> start_deferred_load;
  // The user's key for a provider ("elevenlabs").
  std::function<std::optional<std::string>(std::string_view provider)> provider_key;
  // Moves the ListenId on and starts the ingest thread of a new backend with it; returns the id.
  std::function<std::uint64_t(const Application& app, Receiver<IngestItem> receiver)> spawn_ingest;
  // What a streaming take reaches: capture, voice activity, the cloud's live side, its helper threads.
  std::function<TakeServices(const Application& app)> take_services;
  // none: log_line
  std::function<void(std::string_view line)> log;
};

const ListeningServices& program_listening_services();

// Starts the backend unless one runs already (then succeeds at once and changes nothing).
// `resume_after_prompt` is true only from the toggle: when the microphone prompt is answered with
// access, listening then starts by itself.
Status start_listening(const Application& app, bool resume_after_prompt);
Status start_listening(const Application& app, bool resume_after_prompt, const ListeningServices& services);

// Stops the backend, if any; the ListenId moves on either way, so every item still on its way is stale.
// Joins the audio thread; the decode threads are joined by "ql-backend-reaper".
void stop_listening(const Application& app);

}  // namespace quillon
