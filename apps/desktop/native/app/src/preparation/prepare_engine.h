// Engine preparation: the engine the settings choose, brought on disk, loaded, warmed and kept in the
// application state's `decoder` with its label, so the next caller gets it at once. Every stage is
// shown as the model setup status (tier "dictation"); a failure is shown there with its text, and
// `decoder` keeps what it held.
//
// A freshly loaded engine's files are then checked against their pins in the background
// ("ql-pin-audit", at idle priority, a while after the engine is ready): a file that changed on disk
// since is logged and removed, and the engine prepared afresh ("ql-pin-reload"), which fetches the
// file again against its pin and loads it.
//
// Runs on the preparing threads ("ql-deferred-load", "ql-preload"), never on the main thread. It holds
// "decoder lock" for the whole preparation (downloads may take minutes) and takes "settings lock",
// "setup lock", "account lock" and "partial lock" briefly inside it, one at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <stop_token>
#include <string_view>

#include "app/application.h"
#include "concurrency/worker.h"
#include "models/model_fetch.h"
#include "parakeet/parakeet_error.h"
#include "preparation/cloud_services.h"
#include "setup_status/model_setup.h"
#include "stt/speech_engine.h"
#include "util/result.h"

namespace quillon {

inline constexpr std::string_view kCloudSignInNeeded =
    "cloud engine needs an ElevenLabs key or a Quillon Cloud sign-in";
inline constexpr std::string_view kRealtimeKeyNeeded = "live streaming needs your ElevenLabs API key (BYOK)";
// Follows the load failure of a model fetched once more after its first copy failed to load.
inline constexpr std::string_view kFreshCopyFailed =
    " — a fresh copy did not load either; check the network and the model hub, then try again";

// Where engines and model files come from. The program's are `builtin_engine_sources()`; tests swap
// the loaders, the cloud and the hub.
struct EngineSources {
  // WhisperDecoder::load: the bare failure description on error.
  std::function<Result<SharedSpeechEngine>(const std::filesystem::path& model_file)> load_whisper;
  // ParakeetEngine::load on the model's folder.
  std::function<Result<SharedSpeechEngine, ParakeetError>(const std::filesystem::path& folder)> load_parakeet;
  CloudServices* cloud = nullptr;
  // The hub, limits and policy of downloads; the preparation's stop token is added per call.
  ModelFetchOptions fetch;
  // The clock of the download-progress throttle.
  SteadyNow now = std::chrono::steady_clock::now;
  // The wait between a ready engine and the check of its files against their pins.
  StopWait audit_wait = wait_unless_stopped;
};

// The real loaders, this build's cloud services and the configured hub.
EngineSources builtin_engine_sources();

// The prepared engine, or the error text already shown as the status detail. A stop request ends a
// download at once; after it nothing more is shown and nothing is stored.
Result<SharedSpeechEngine> prepare_speech_engine(const Application& app, const EngineSources& sources,
                                                 std::stop_token stop = {});

// The hedged cloud engine's notice that it decoded locally: counts it, logs "cloud_fallback: {reason}
// (count since launch {n})", sends `cloud_fallback` with the user's text to every window and, while a
// pill dictation listens, the same text as a pill hint.
void notify_cloud_fallback(const Application& app, std::string_view reason);

// Cloud fallback notices since launch.
std::uint32_t fallback_count();
// Counts one fallback that needs no notice of its own (a streaming take's local cover); the new count.
std::uint32_t count_cloud_fallback();

}  // namespace quillon
