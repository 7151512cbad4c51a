/*
 * Drives both settings commands through the dispatcher, so argument reading and JSON answers are
 * covered along with the logic. The rig's effects only count calls and collect log lines, and the
 * tests compare those counts with the live record, the stored row and the session's engine. The
 * cases cover the engine list with Labs on and off, each refusal, successful saves in sequence,
 * and a store that refuses the write. Environment variables that the code reads are set for a
 * scope through ScopedEnv.
 */
#include "commands/settings_commands.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "ai/provider_keys.h"
#include "app_base_testing/app_fixture.h"
#include "app_testing/command_rig.h"
#include "platform_testing/scoped_env.h"
#include "secrets_testing/memory_secret_store.h"

namespace quillon {
namespace {

using test::ScopedEnv;

// The settings bodies with effects that only count, over a fresh application.
struct SettingsRig {
  // Two macros are needed for the pre-commit check: "tidy" has a step that runs without a language
  // model, "smart" has one that uses it.
  SettingsRig() {
    register_settings_bodies(commands.dispatcher, effects);
    auto session = fixture.state->session->lock();
    session->user_macros["tidy"] = {Call{"trim_fillers", {}}};
    session->user_macros["smart"] = {Call{"polish", {}}};
  }
  // Writes the record with the same JSON writer the program uses and wraps it as the command's
  // argument, so a save also passes through the registered object reader.
  platform::CommandReply save(const AppSettings& settings) {
    std::string record;
    write_app_settings_json(settings, record);
    return commands.call("set_settings", R"({"newSettings":)" + record + "}");
  }
  AppSettings live() { return *fixture.state->settings->lock(); }
  // Comes back empty as long as no settings row has been stored, which the refusal cases rely on.
  std::string stored() { return fixture.query("SELECT value FROM settings WHERE key = 'app'"); }

  test::AppFixture fixture;
  test::CommandRig commands{*fixture.app, false};
  int preloads = 0, rearms = 0;
  test::MemorySecretStore secrets;
  std::vector<std::string> log;
  SettingsEffects effects{
      .preload = [this](const Application&) { ++preloads; },
      .rearm_modkey = [this](const Application&) { ++rearms; },
      .log = [this](std::string_view line) { log.emplace_back(line); },
      .provider_key = [this](std::string_view provider) { return provider_key(secrets, provider); },
  };
};

// Keeps the order of the answer, so comparing the names also checks the order of the engines.
std::vector<std::string> model_names(const std::string& answer) {
  std::vector<std::string> names;
  const nlohmann::json parsed = nlohmann::json::parse(answer);
  for (const auto& option : parsed.at("models")) names.push_back(option.at("name").get<std::string>());
  return names;
}

TEST(SettingsCommands, GetSettingsListsTheEnginesAndLabsOnlyForExactlyOne) {
  SettingsRig rig;
  const std::vector<std::string> six = {"tiny.en", "base.en", "small.en", "large-v3-turbo-q5_0",
                                        "parakeet-tdt-0.6b-v2", "scribe-cloud"};
  std::vector<std::string> seven = six;
  seven.push_back("scribe-realtime");
  // Only the exact "1" adds the seventh engine. "true", a "1" with a leading space, an empty value
  // and an unset variable all leave six.
  const std::pair<std::optional<std::string>, std::vector<std::string>> cases[] = {
      {std::nullopt, six}, {"1", seven}, {"true", six}, {" 1", six}, {"", six}};
  for (const auto& [labs, names] : cases) {
    SCOPED_TRACE(labs.value_or("(unset)"));
    ScopedEnv env("QUILLON_LABS", labs);
    const platform::CommandReply reply = rig.commands.call("get_settings");
    ASSERT_TRUE(reply.ok);
    EXPECT_EQ(model_names(reply.json_or_error), names);
    // Serialises the live record separately to check that the answer embeds it unchanged and puts
    // "models" right after it.
    std::string settings;
    write_app_settings_json(rig.live(), settings);
    EXPECT_TRUE(reply.json_or_error.starts_with("{\"settings\":" + settings + ",\"models\":["));
  }
  // Compared as a whole string, so key order, the omitted "cloud" of local engines and the
  // separators are fixed too. The 633 of the Parakeet entry is a sum over its files and returns in
  // the live streaming entry.
  EXPECT_EQ(model_options_json(true),
            R"([{"approx_mb":78,"name":"tiny.en","note":""},{"approx_mb":148,"name":"base.en","note":""},)"
            R"({"approx_mb":488,"name":"small.en","note":""},)"
            R"({"approx_mb":574,"name":"large-v3-turbo-q5_0","note":"keeps the most filler words · ~1 s slower"},)"
            R"({"approx_mb":633,"name":"parakeet-tdt-0.6b-v2","note":"fastest · keeps fewer filler words"},)"
            R"({"approx_mb":0,"cloud":true,"name":"scribe-cloud","note":"max fidelity · internet · audio goes to ElevenLabs"},)"
            R"({"approx_mb":633,"cloud":true,"name":"scribe-realtime","note":"LABS · live streaming · bounded commit · )"
            R"(internet · audio goes to ElevenLabs · your API key · downloads the local Parakeet safety model"}])");
}

TEST(SettingsCommands, ChecksRefuseWithNothingChanged) {
  struct Case {
    const char* name;
    std::string model;
    bool consent;
    std::optional<std::string> labs, key;
    std::optional<std::string> macro;
    std::string error;  // empty: accepted
  };
  // Each refused row satisfies the checks that come before the one it aims at; the realtime row
  // with an empty key, for example, has consent and Labs "1". An empty key counts as none. The
  // last three rows are accepted and show which conditions an engine does not need.
  const Case cases[] = {
      {"cloud without consent", "scribe-cloud", false, "1", "k", std::nullopt,
       "cloud engine needs consent — pick it in the model list to review"},
      {"realtime without labs", "scribe-realtime", true, "true", "k", std::nullopt,
       "live streaming is a Labs engine — set QUILLON_LABS=1 to test it"},
      {"realtime with an empty key", "scribe-realtime", true, "1", "", std::nullopt,
       "live streaming needs your ElevenLabs API key (BYOK) — the managed route ships later"},
      {"macro missing (case differs)", "base.en", false, std::nullopt, std::nullopt, "Tidy",
       "macro “Tidy” doesn't exist"},
      {"macro with a model step", "base.en", false, std::nullopt, std::nullopt, "smart",
       "“smart” contains an AI (T3) step — pre-commit macros must be instant and offline"},
      {"local model without consent", "small.en", false, std::nullopt, std::nullopt, "tidy", ""},
      {"scribe-cloud needs only consent", "scribe-cloud", true, std::nullopt, std::nullopt, std::nullopt, ""},
      {"realtime with labs and an env key", "scribe-realtime", true, "1", "k", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SettingsRig rig;
    ScopedEnv labs("QUILLON_LABS", c.labs);
    ScopedEnv key("ELEVENLABS_API_KEY", c.key);
    AppSettings next;
    next.model = c.model;
    next.cloud_consented = c.consent;
    next.insert_precommit_macro = c.macro;
    // Differs from the default "off", so a refusal that still applied the record would show in the
    // live key, the log or the count of rearms.
    next.ptt_key = "right_opt";
    const platform::CommandReply reply = rig.save(next);
    if (c.error.empty()) {
      EXPECT_EQ(reply.json_or_error, "null");
      EXPECT_EQ(rig.live().model, c.model);
      continue;
    }
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json_or_error, c.error);
    EXPECT_EQ(rig.live().model, AppSettings().model);
    EXPECT_EQ(rig.live().ptt_key, "off");
    // The live record, the store, the effects and the log are checked one by one, since a refusal
    // must come before all of them.
    EXPECT_EQ(rig.stored(), "");
    EXPECT_EQ(rig.preloads + rig.rearms, 0);
    EXPECT_TRUE(rig.log.empty());
  }
}

TEST(SettingsCommands, SavingStoresAppliesAndPreparesAChangedModelOnce) {
  SettingsRig rig;
  // Starts from the live record, so only the three fields set below differ and the model stays the
  // same.
  AppSettings next = rig.live();
  next.paragraph_gap_ms = 3500;
  next.strict_wake = !next.strict_wake;
  next.ptt_key = "right_opt";
  ASSERT_EQ(rig.save(next).json_or_error, "null");
  std::string record;
  write_app_settings_json(next, record);
  // The row holds exactly the text the writer produces for the record.
  EXPECT_EQ(rig.stored(), record);
  {
    auto session = rig.fixture.state->session->lock();
    // Read from the engine's own rules rather than from the settings, which shows that the save
    // reached the session.
    EXPECT_EQ(session->pause_rules.paragraph_gap_ms, 3500u);
    EXPECT_EQ(session->pause_rules.strict_wake, next.strict_wake);
  }
  EXPECT_EQ(rig.preloads, 0);  // the same model
  // The key is armed again after every successful save, whether or not the model changed.
  EXPECT_EQ(rig.rearms, 1);
  EXPECT_EQ(rig.log, (std::vector<std::string>{"ptt_binding_adopted: key=right_opt"}));

  // A new model is prepared once; right_opt → fn adopts no binding.
  next.model = "tiny.en";
  next.ptt_key = "fn";
  ASSERT_EQ(rig.save(next).json_or_error, "null");
  EXPECT_EQ(rig.preloads, 1);
  EXPECT_EQ(rig.rearms, 2);
  // Still the one line from the first save: the log is written only when the key goes from "off"
  // to something else.
  EXPECT_EQ(rig.log.size(), 1u);

  // Keys the reader does not know are accepted and not stored.
  ASSERT_EQ(rig.commands.call("set_settings", R"({"newSettings":{"model":"tiny.en","unheard_of":1}})").json_or_error,
            "null");
  EXPECT_EQ(rig.stored().find("unheard_of"), std::string::npos);
  // The model is "tiny.en" again, so the third save prepares nothing.
  EXPECT_EQ(rig.preloads, 1);
}

TEST(SettingsCommands, AStoreFailurePutsThePreviousRecordBack) {
  SettingsRig rig;
  // The trigger aborts each insert into the settings table with this text, so the write fails
  // after the checks have passed and the live record has already been swapped.
  rig.fixture.exec(
      "CREATE TRIGGER refuse_settings BEFORE INSERT ON settings BEGIN SELECT RAISE(ABORT, 'disk full'); END;");
  AppSettings next = rig.live();
  next.model = "tiny.en";
  next.ptt_key = "right_opt";
  // An unusual gap, so the check on the engine below can tell whether the failed record got
  // through.
  next.paragraph_gap_ms = 4100;
  const platform::CommandReply reply = rig.save(next);
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.json_or_error.find("disk full"), std::string::npos) << reply.json_or_error;
  // The default model is back, which shows the rollback of a record that was live for a moment.
  EXPECT_EQ(rig.live().model, AppSettings().model);
  EXPECT_EQ(rig.live().ptt_key, "off");
  EXPECT_NE(rig.fixture.state->session->lock()->pause_rules.paragraph_gap_ms, 4100u);
  EXPECT_EQ(rig.preloads + rig.rearms, 0);
  EXPECT_TRUE(rig.log.empty());
}

}  // namespace
}  // namespace quillon
