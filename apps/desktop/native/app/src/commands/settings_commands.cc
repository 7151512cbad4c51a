/*
 * Answers the Settings page and carries a new record into the running program. set_settings works
 * in a fixed order: the checks, the swap of the live record, the write to the store, and only
 * after a successful write the log, the engine, the stored cloud engines, the dictation key and
 * the published document. It takes the settings, store and session locks one after another, each
 * for its own short block, so none is held while another is requested here.
 */
#include "commands/settings_commands.h"

#include <cstdlib>
#include <cstring>
#include <optional>

#include "engine_config/engine_config.h"
#include "parakeet/parakeet_model_files.h"
#include "preparation/cloud_gate.h"
#include "publishing/publish.h"
#include "records/json_writer.h"
#include "state/settings_row.h"
#include "whisper/whisper_model_files.h"

namespace quillon {
namespace {

constexpr std::string_view kNoteSeparator = " \u00b7 ";

bool labs_switched_on() {
  const char* labs = std::getenv("QUILLON_LABS");
  return labs != nullptr && std::strcmp(labs, "1") == 0;
}

// The separator depends on the text gathered so far, not on the position: {"a", "b"} gives "a ·
// b", and a single segment stays bare.
std::string joined_note(std::initializer_list<std::string_view> segments) {
  std::string note;
  for (std::string_view segment : segments) {
    if (!note.empty()) note += kNoteSeparator;
    note += segment;
  }
  return note;
}

// The keys are written by hand in ascending order, so a new key must go in at its sorted place.
// "cloud" appears only when true; local engines leave it out.
void write_model_option(JsonWriter& w, std::uint64_t approx_mb, bool cloud, std::string_view name,
                        std::string_view note) {
  w.begin_object().key("approx_mb").unsigned_value(approx_mb);
  if (cloud) w.key("cloud").bool_value(true);
  w.key("name").string_value(name).key("note").string_value(note).end_object();
}

}  // namespace

std::string model_options_json(bool labs) {
  JsonWriter w;
  w.begin_array();
  for (const WhisperModelEntry& entry : whisper_catalogue()) {
    write_model_option(w, entry.size_mb, false, entry.name,
                       entry.name == "large-v3-turbo-q5_0" ? "keeps the most filler words \u00b7 ~1 s slower" : "");
  }
  // The model consists of several files, so its size is their sum. The live streaming entry below
  // shows the same figure, because choosing it downloads this local model too.
  std::uint64_t parakeet_mb = 0;
  for (const ParakeetModelFile& file : parakeet_model_files()) parakeet_mb += file.size_mb;
  write_model_option(w, parakeet_mb, false, kParakeetModelName, "fastest \u00b7 keeps fewer filler words");
  write_model_option(w, 0, true, "scribe-cloud", joined_note({"max fidelity", "internet", "audio goes to ElevenLabs"}));
  if (labs) {
    write_model_option(w, parakeet_mb, true, "scribe-realtime",
                       joined_note({"LABS", "live streaming", "bounded commit", "internet", "audio goes to ElevenLabs",
                                    "your API key", "downloads the local Parakeet safety model"}));
  }
  w.end_array();
  return w.take();
}

std::string get_settings(const Application& app) {
  // A copy, so the lock is released before the JSON is built.
  const AppSettings settings = *app.state().settings->lock();
  std::string out = "{\"settings\":";
  write_app_settings_json(settings, out);
  out += ",\"models\":" + model_options_json(labs_switched_on()) + "}";
  return out;
}

Status set_settings(const Application& app, const AppSettings& next, const SettingsEffects& effects) {
  AppState& state = app.state();
  // The first missing condition decides the message: "scribe-realtime" with neither consent nor
  // Labs is refused for consent. Models without this prefix skip all three checks.
  if (next.model.starts_with("scribe-")) {
    if (!next.cloud_consented) {
      return make_error(std::string("cloud engine needs consent \u2014 pick it in the model list to review"));
    }
    if (next.model == "scribe-realtime") {
      if (!labs_switched_on()) {
        return make_error(std::string("live streaming is a Labs engine \u2014 set QUILLON_LABS=1 to test it"));
      }
      if (!effects.provider_key("elevenlabs")) {
        return make_error(std::string(
            "live streaming needs your ElevenLabs API key (BYOK) \u2014 the managed route ships later"));
      }
    }
  }
  if (next.insert_precommit_macro) {
    const std::string& name = *next.insert_precommit_macro;
    // Held for both the lookup and the step check, since the iterator points into the session's
    // map; it is released at the end of this block, before the settings lock is taken.
    auto session = state.session->lock();
    const auto macro = session->user_macros.find(name);
    if (macro == session->user_macros.end()) {
      return make_error("macro \u201c" + name + "\u201d doesn't exist");
    }
    if (session->macro_uses_llm(macro->second)) {
      return make_error("\u201c" + name + "\u201d contains an AI (T3) step \u2014 pre-commit macros must be instant and offline");
    }
  }

  AppSettings previous;
  {
    // Reading the old record and writing the new one under one lock keeps another save from
    // slipping in between and being lost on a rollback.
    auto settings = state.settings->lock();
    previous = *settings;
    *settings = next;
  }
  // The lambda limits the store lock to the write, so it is free again before the rollback takes
  // the settings lock.
  Status saved = [&] {
    auto store = state.store->lock();
    return save_settings(next, *store);
  }();
  if (!saved) {
    // The record that could not be stored does not stay live either: the next start would not have it.
    *state.settings->lock() = previous;
    return saved;
  }
  if (previous.ptt_key == "off" && next.ptt_key != "off") effects.log("ptt_binding_adopted: key=" + next.ptt_key);

  {
    auto session = state.session->lock();
    apply_settings_to_engine(next, *session);
  }
  const bool model_changed = previous.model != next.model;
  // A change of consent alone drops the stored cloud engines but prepares nothing; preparation
  // waits for a different model.
  if (model_changed || previous.cloud_consented != next.cloud_consented) (void)drop_stored_cloud_engines(state);
  if (model_changed) effects.preload(app);
  effects.rearm_modkey(app);
  publish_doc(app);
  return ok_status();
}

void register_settings_bodies(CommandDispatcher& dispatcher, const SettingsEffects& effects) {
  dispatcher.set_object_reader("set_settings", object_reader(&settings_from_json_value));
  dispatcher.set_body("get_settings", [](const CommandCall& call) { call.responder.resolve(get_settings(call.app)); });
  // Captured by reference: the body reads the caller's effects at each call and keeps no copy.
  dispatcher.set_body("set_settings", [&effects](const CommandCall& call) {
    call.answer(set_settings(call.app, call.args.object<AppSettings>(0), effects));
  });
}

}  // namespace quillon
