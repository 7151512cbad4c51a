// The Settings page's two commands: `get_settings` answers the live settings with the speech engines
// the model chooser offers; `set_settings` refuses combinations that cannot work, then stores the new
// record and applies it to the running program.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/application.h"
#include "commands/dispatcher.h"
#include "records/settings_json.h"
#include "util/result.h"

namespace quillon {

// The engine list: the Whisper catalogue, the Parakeet model, the cloud batch engine, and the live
// streaming engine when `labs` is on. Keys of each entry in ascending order.
std::string model_options_json(bool labs);

// {"settings":…,"models":[…]}; Labs from `QUILLON_LABS` read now: only the exact value "1" counts.
std::string get_settings(const Application& app);

// What a saved record sets going besides the engine: the preparation of a newly chosen model, the
// dictation key armed again from the new keys, and the log; and the provider-key lookup the checks
// ask (the live streaming engine needs an ElevenLabs key).
struct SettingsEffects {
  std::function<void(const Application& app)> preload;
  std::function<void(const Application& app)> rearm_modkey;
  std::function<void(std::string_view line)> log;
  std::function<std::optional<std::string>(std::string_view provider)> provider_key;
};

// Checks `next` (cloud consent, Labs and the ElevenLabs key for live streaming, an instant pre-commit
// macro of the session), makes it the live record and stores it as row "app". A refusal changes
// nothing. When the store fails, the previous record is put back, nothing is refreshed and the store's
// text is the answer. Otherwise the session's engine takes the record, a stored cloud engine goes when
// the model or the consent changed, a changed model is prepared, the dictation key is armed again and
// the document published.
Status set_settings(const Application& app, const AppSettings& next, const SettingsEffects& effects);

// Gives the dispatcher both bodies; `effects` outlives the dispatcher.
void register_settings_bodies(CommandDispatcher& dispatcher, const SettingsEffects& effects);

}  // namespace quillon
