// The one check that stands before anything is sent to the cloud speech service: the user's one-time
// consent, and for the live-streaming engine the Labs switch. Engine preparation runs it before it
// builds or reuses a cloud engine; listening runs it again before a stream or an upload, so a consent
// taken back after the engine was built still stops the audio.
#pragma once

#include <string_view>

#include "records/settings_json.h"
#include "state/app_state.h"
#include "util/result.h"

namespace quillon {

inline constexpr std::string_view kCloudConsentNeeded = "cloud engine needs one-time consent (Settings → model)";
inline constexpr std::string_view kLabsEngineNeeded = "live streaming is a Labs engine — set QUILLON_LABS=1";

// `QUILLON_LABS` is exactly "1".
bool labs_enabled();

// Whether audio may go to the cloud for `label`: any label but "scribe-cloud" and "scribe-realtime"
// passes; "scribe-realtime" needs Labs, then consent; "scribe-cloud" needs consent. The failure is the
// text shown to the user.
Status check_cloud_gate(std::string_view label, const AppSettings& settings);

// Releases a stored cloud engine: called when the consent or the chosen engine changes, so no cloud
// engine outlives the choice that allowed it. Never waits: while a preparation holds "decoder lock"
// nothing is dropped here, and that preparation, like every later one, checks the gate itself before
// it hands out a cloud engine. True when no cloud engine is stored any more.
bool drop_stored_cloud_engines(AppState& state);

}  // namespace quillon
