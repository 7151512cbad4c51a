#include "preparation/prepare_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "models/file_digest.h"
#include "models/model_dir.h"
#include "models/model_lock.h"
#include "platform_testing/eventually.h"
#include "preparation/cloud_gate.h"
#include "preparation/deferred_load.h"
#include "preparation/engine_label.h"
#include "secrets_testing/memory_secret_store.h"
#include "app_testing/preparation_test_support.h"

namespace quillon {
namespace {

using Phases = std::vector<std::string>;
using test::PreparationFixture;
using test::ScopedEnv;

constexpr const char* kParakeet = "parakeet-tdt-0.6b-v2";
// What the setup status shows while the Parakeet set arrives. The four "stage" entries go with the
// four hub requests the tests below expect for a first fetch.
const Phases kParakeetFiles = {"download", "stage", "stage", "stage", "stage"};

// Appends the lists in the order given, so a row can splice in the shared download phases:
// {"load"}, `kParakeetFiles` and {"warmup", "ready"} give eight entries, from "load" to "ready".
// An empty part adds nothing.
Phases joined(std::initializer_list<Phases> parts) {
  Phases out;
  for (const Phases& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// One successful preparation: the settings, environment and credentials it starts from, then what
// it must show and request. `labs` and `key` are absent when empty, which differs from being set
// to an empty text.
struct PathCase {
  std::string label;
  std::optional<std::string> labs;
  bool consent = false;
  std::optional<std::string> key;
  bool signed_in = false;
  Phases phases;
  int hub_requests;
  std::string loaded;  // the file or folder the stand-in loader was given
};

// The Whisper row shows "load" twice, because that path reports it before the fetch and again once
// the file is there. The cloud and realtime rows make four hub requests yet show no "download" or
// "stage": they fetch their local Parakeet with `ignore_progress`.
TEST(PrepareSpeechEngine, EachPathShowsItsStagesStoresTheEngineWithItsLabelAndWarmsIt) {
  const std::vector<PathCase> cases = {
      {"tiny.en", std::nullopt, false, std::nullopt, false,
       {"load", "download", "stage", "load", "warmup", "ready"}, 1, "ggml-tiny.en.bin"},
      {kParakeet, std::nullopt, false, std::nullopt, false, joined({{"load"}, kParakeetFiles, {"warmup", "ready"}}),
       4, kParakeet},
      {"scribe-cloud", std::nullopt, true, "el-key", false, {"load", "warmup", "ready"}, 4, kParakeet},
      {"scribe-cloud", std::nullopt, true, std::nullopt, true, {"load", "warmup", "ready"}, 4, kParakeet},
      {"scribe-realtime", "1", true, "el-key", false, {"load", "warmup", "ready"}, 4, kParakeet},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.label);
    PreparationFixture fx;
    // Set before the preparation, since the gate for the realtime label depends on it, and scoped
    // to this pass of the loop so that one row's value does not reach the next.
    ScopedEnv labs("QUILLON_LABS", c.labs);
    fx.choose(c.label, c.consent);
    fx.cloud.key = c.key;
    fx.cloud.signed_in = c.signed_in;

    const Result<SharedSpeechEngine> engine = prepare_speech_engine(*fx.app, fx.sources);
    ASSERT_TRUE(engine.ok()) << engine.error();
    EXPECT_EQ(fx.phases(), c.phases);
    EXPECT_EQ(fx.hub.requests(), c.hub_requests);
    // A single load means the first copy was accepted; the retry after a failed load would add a
    // second entry.
    ASSERT_EQ(fx.loads.size(), 1u);
    EXPECT_EQ(fx.loads[0].filename(), c.loaded);
    // Holds for both kinds of model: a Whisper file and the Parakeet folder each sit directly in
    // the models directory.
    EXPECT_EQ(fx.loads[0].parent_path(), fx.models.path());
    // For "scribe-cloud" this is the local engine inside the hedged one. `prepare_cloud` warms
    // only the hedged engine, so the count of 1 shows that the warming is passed on to the local
    // half.
    EXPECT_EQ(fx.engines.at(0)->warmed.load(), 1);
    ASSERT_TRUE(fx.stored());
    EXPECT_EQ(fx.stored()->label, c.label);
    EXPECT_EQ(fx.stored()->engine, *engine);
    if (c.label == "scribe-cloud") {
      ASSERT_EQ(fx.cloud.routes.size(), 1u);
      // A provider key selects the direct route, and the proxy is tried only without one. The
      // signed-in row has no key, so its route must be the other alternative.
      EXPECT_EQ(std::holds_alternative<CloudDirect>(fx.cloud.routes[0]), c.key.has_value());
      EXPECT_EQ(*engine, SharedSpeechEngine(fx.cloud.hedged));
      EXPECT_EQ(fx.cloud.hedged->calls().at(0).brief(), "hedged.warm");
    } else {
      EXPECT_EQ(*engine, SharedSpeechEngine(fx.engines[0]));
    }
  }
}

// One refused preparation. The last entry of `phases` is also the expected error text behind
// "error: ", and `loads` counts calls of a loader, whether or not an engine came of them.
struct FailureCase {
  std::string label;
  std::optional<std::string> labs;
  bool consent = false;
  std::optional<std::string> key;
  Phases phases;
  int hub_requests;
  int loads;
};

// The rows fix how far each path gets before it fails. A label the model code does not know fails
// inside the fetch, so nothing is loaded and the text carries no `kFreshCopyFailed`. "parakee"
// lacks the full Parakeet prefix and falls through to the Whisper path, hence its different
// wording. For Labs, "true" and "11" are refused while "1" gets past that check.
TEST(PrepareSpeechEngine, AFailedConditionShowsItsTextAndKeepsTheStoredEngine) {
  const std::string consent(kCloudConsentNeeded);
  const std::string labs_text(kLabsEngineNeeded);
  const std::vector<FailureCase> cases = {
      // The gate comes before any status "load" and any request.
      {"scribe-cloud", std::nullopt, false, "el-key", {"error: " + consent}, 0, 0},
      {"scribe-realtime", "true", true, "el-key", {"error: " + labs_text}, 0, 0},
      {"scribe-realtime", "11", true, "el-key", {"error: " + labs_text}, 0, 0},
      {"scribe-realtime", "1", false, "el-key", {"error: " + consent}, 0, 0},
      {"scribe-realtime", "1", true, std::nullopt, {"error: " + std::string(kRealtimeKeyNeeded)}, 0, 0},
      // Without key and sign-in the hedge is downloaded and loaded before the failure.
      {"scribe-cloud", std::nullopt, true, std::nullopt, {"load", "error: " + std::string(kCloudSignInNeeded)}, 4, 1},
      {"parakeet", std::nullopt, false, std::nullopt, {"load", "error: unknown parakeet model parakeet"}, 0, 0},
      {"parakee", std::nullopt, false, std::nullopt, {"load", "error: unknown model parakee"}, 0, 0},
      {"parakeet-tdt-1.1b", std::nullopt, false, std::nullopt,
       {"load", "error: unknown parakeet model parakeet-tdt-1.1b"}, 0, 0},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label + " labs=" + c.labs.value_or("unset"));
    PreparationFixture fx;
    ScopedEnv labs("QUILLON_LABS", c.labs);
    fx.choose(c.label, c.consent);
    fx.cloud.key = c.key;
    // An engine under a label no row chooses, so the reuse branch is skipped and a real
    // preparation runs. A failure returns before `decoder` is assigned, which is why this same
    // engine must still be there at the end.
    auto old = std::make_shared<test::StandInEngine>("old");
    *fx.state->decoder.lock() = LoadedDecoder{"old", old};

    ::testing::internal::CaptureStderr();
    const Result<SharedSpeechEngine> engine = prepare_speech_engine(*fx.app, fx.sources);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(engine.ok());
    // The caller's error and the status detail must be one text, because `preparation_failed`
    // makes both from the same string.
    EXPECT_EQ("error: " + engine.error(), c.phases.back());
    // Logged as it happens, not only when the next take finds no engine.
    EXPECT_NE(log.find("engine preparation failed: " + engine.error() + "\n"), std::string::npos) << log;
    EXPECT_EQ(fx.phases(), c.phases);
    EXPECT_EQ(fx.hub.requests(), c.hub_requests);
    EXPECT_EQ(static_cast<int>(fx.loads.size()), c.loads);
    // Holds for the sign-in row too: its local engine is loaded, but the failure comes before any
    // route is handed to the cloud services.
    EXPECT_TRUE(fx.cloud.routes.empty());
    ASSERT_TRUE(fx.stored());
    EXPECT_EQ(fx.stored()->engine, SharedSpeechEngine(old));
  }
}

// The prefix comes from different places: `prepare_whisper` puts "whisper: " before the loader's
// bare text, while a `ParakeetError` brings its own "ort: " or "model: ". The cloud row shows that
// a failure of its local engine is passed on unchanged.
TEST(PrepareSpeechEngine, LoadFailuresCarryTheirEnginesPrefix) {
  struct Case {
    std::string label;
    std::optional<std::string> whisper_failure;
    std::optional<ParakeetError> parakeet_failure;
    bool consent;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"tiny.en", "not a ggml file", std::nullopt, false, "whisper: not a ggml file"},
      {kParakeet, std::nullopt, ParakeetError::ort("no session"), false, "ort: no session"},
      {"scribe-cloud", std::nullopt, ParakeetError::model("vocab.txt is empty"), true, "model: vocab.txt is empty"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    PreparationFixture fx;
    fx.choose(c.label, c.consent);
    // Matters only to the cloud row, and even there the local load fails before the key is looked
    // up.
    fx.cloud.key = "el-key";
    fx.whisper_failure = c.whisper_failure;
    fx.parakeet_failure = c.parakeet_failure;
    const Result<SharedSpeechEngine> engine = prepare_speech_engine(*fx.app, fx.sources);
    ASSERT_FALSE(engine.ok());
    // The first pins never loaded: their copies were fetched once more, and failed again.
    const std::string text = c.text + std::string(kFreshCopyFailed);
    EXPECT_EQ(engine.error(), text);
    EXPECT_EQ(fx.phases().back(), "error: " + text);
    // The failure stays set in the fixture, so the load of the fresh copy fails like the first
    // one. Two is also the limit: `load_proving_pins` retries once and then gives up.
    EXPECT_EQ(fx.loads.size(), 2u);
    EXPECT_FALSE(fx.stored());
  }
}

// Two failures at different steps of `prepare_cloud`: with neither key nor sign-in no route can be
// chosen, and with a key the route exists but the cloud services refuse to build an engine from
// it. Consent is given in both, so the gate does not hide either.
TEST(PrepareSpeechEngine, TheBuiltInCloudIsNotAvailableYetSignedOutAndWithoutKey) {
  PreparationFixture fx;
  fx.choose("scribe-cloud", true);
  test::MemorySecretStore no_keys;
  const std::unique_ptr<CloudServices> builtin = builtin_cloud_services_on(no_keys);
  fx.sources.cloud = builtin.get();
  EXPECT_EQ(prepare_speech_engine(*fx.app, fx.sources).error(), kCloudSignInNeeded);

  fx.cloud.key = "el-key";
  fx.cloud.cloud_available = false;
  fx.sources.cloud = &fx.cloud;
  EXPECT_EQ(prepare_speech_engine(*fx.app, fx.sources).error(), kCloudUnavailable);
}

TEST(PrepareSpeechEngine, TheSameLabelReusesTheEngineSilentlyAndAnotherLabelPreparesAgain) {
  PreparationFixture fx;
  fx.choose("tiny.en");
  const SharedSpeechEngine first = prepare_speech_engine(*fx.app, fx.sources).value();
  // Forgets the phases of the first preparation, so the empty list expected below speaks for the
  // second call alone.
  fx.windows.clear();
  EXPECT_EQ(prepare_speech_engine(*fx.app, fx.sources).value(), first);
  EXPECT_TRUE(fx.phases().empty());
  EXPECT_EQ(fx.loads.size(), 1u);

  // The environment outranks the settings, so the label becomes "base.en" while the settings still
  // say "small" nothing of it; the stored "tiny.en" engine no longer matches and is replaced.
  ScopedEnv chosen("QUILLON_MODEL", std::string("base.en"));
  const SharedSpeechEngine second = prepare_speech_engine(*fx.app, fx.sources).value();
  EXPECT_NE(second, first);
  EXPECT_EQ(fx.stored()->label, "base.en");
}

// The gate is checked on reuse as well as on preparation. When it fails, the stored engine is
// dropped, unlike a failed preparation of another label, which leaves the stored one in place.
TEST(PrepareSpeechEngine, AStoredCloudEngineIsReusedOnlyWhileItsGateHolds) {
  PreparationFixture fx;
  fx.choose("scribe-cloud", true);
  fx.cloud.key = "el-key";
  const SharedSpeechEngine hedged = prepare_speech_engine(*fx.app, fx.sources).value();
  EXPECT_EQ(prepare_speech_engine(*fx.app, fx.sources).value(), hedged);

  // The settings lock lasts only for this statement. It must be free again before the next call,
  // which copies the settings under the same lock.
  fx.state->settings->lock()->cloud_consented = false;
  fx.windows.clear();
  const Result<SharedSpeechEngine> refused = prepare_speech_engine(*fx.app, fx.sources);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), kCloudConsentNeeded);
  EXPECT_EQ(fx.phases(), Phases{"error: " + std::string(kCloudConsentNeeded)});
  EXPECT_FALSE(fx.stored());
}

// The result says whether the lock could be had, not whether something was dropped: it is true for
// "small.en" and `kParakeet` as well, although their engine stays.
TEST(PrepareSpeechEngine, DroppingStoredCloudEnginesLeavesLocalOnesAndNeverWaits) {
  PreparationFixture fx;
  auto engine = std::make_shared<test::StandInEngine>("e");
  for (const char* label : {"scribe-cloud", "scribe-realtime", "small.en", kParakeet}) {
    *fx.state->decoder.lock() = LoadedDecoder{label, engine};
    EXPECT_TRUE(drop_stored_cloud_engines(*fx.state));
    EXPECT_EQ(fx.stored().has_value(), !is_cloud_label(label)) << label;
  }
  *fx.state->decoder.lock() = LoadedDecoder{"scribe-cloud", engine};
  {
    auto held = fx.state->decoder.lock();  // a preparation running
    // Called from a second thread because this one holds the lock. The join comes while the lock
    // is still held, so a call that waited for it would hang the test here.
    std::thread other([&] { EXPECT_FALSE(drop_stored_cloud_engines(*fx.state)); });
    other.join();
  }
  EXPECT_TRUE(fx.stored());
}

// Consent and key are set for every label but matter only to "scribe-cloud". The partials engine
// is put in place before the preparation, so its absence afterwards is the preparation's doing.
TEST(PrepareSpeechEngine, OnlyAWhisperEngineLeavesThePartialsDecoderInPlace) {
  for (const std::string label : {"tiny.en", kParakeet, "scribe-cloud"}) {
    PreparationFixture fx;
    fx.choose(label, true);
    fx.cloud.key = "el-key";
    auto partials = std::make_shared<test::StandInEngine>("base.en");
    *fx.state->partial.lock() = partials;
    ASSERT_TRUE(prepare_speech_engine(*fx.app, fx.sources).ok());
    EXPECT_EQ(fx.state->partial.lock()->has_value(), label == "tiny.en") << label;
  }
}

// The first preparation proves the pins by loading from them. Each later step empties `decoder`,
// since otherwise the stored engine would be returned without touching the files, then damages one
// file and prepares again.
TEST(PrepareSpeechEngine, AFileChangedAfterItWasPinnedIsFetchedOnceMoreAndLoaded) {
  PreparationFixture fx;
  fx.choose("tiny.en");
  const std::filesystem::path file = fx.models.path() / "ggml-tiny.en.bin";
  ASSERT_TRUE(prepare_speech_engine(*fx.app, fx.sources).ok());
  *fx.state->decoder.lock() = std::nullopt;

  test::write_file(file, "damaged");
  int calls = 0;
  auto real_load = fx.sources.load_whisper;
  // Fails only on the damaged bytes, as a real loader would. The damaged file makes call 1 fail,
  // the copy is removed and fetched, and call 2 loads it: two calls here and two hub requests in
  // total, the first being the original download.
  fx.sources.load_whisper = [&](const std::filesystem::path& path) -> Result<SharedSpeechEngine> {
    ++calls;
    if (test::read_file(path) == "damaged") return make_error(std::string("bad magic"));
    return real_load(path);
  };
  ASSERT_TRUE(prepare_speech_engine(*fx.app, fx.sources).ok());
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(fx.hub.requests_for(test::whisper_path("ggml-tiny.en.bin")), 2);
  EXPECT_EQ(test::read_file(file), "ggml bytes of tiny.en");

  // The same for one file of the Parakeet set.
  fx.choose(kParakeet);
  ASSERT_TRUE(prepare_speech_engine(*fx.app, fx.sources).ok());
  *fx.state->decoder.lock() = std::nullopt;
  const std::filesystem::path vocab = parakeet_model_folder(fx.models.path()) / "vocab.txt";
  test::write_file(vocab, "damaged");
  auto real_parakeet = fx.sources.load_parakeet;
  fx.sources.load_parakeet = [&](const std::filesystem::path& folder) -> Result<SharedSpeechEngine, ParakeetError> {
    if (test::read_file(folder / "vocab.txt") == "damaged") return make_error(ParakeetError::model("no blank"));
    return real_parakeet(folder);
  };
  ASSERT_TRUE(prepare_speech_engine(*fx.app, fx.sources).ok());
  EXPECT_EQ(fx.hub.requests_for(test::parakeet_path("vocab.txt")), 2);
  // Only the file that differs from its proven pin is removed and fetched. The encoder still
  // matches, so its count stays at the one request of the first download.
  EXPECT_EQ(fx.hub.requests_for(test::parakeet_path("encoder-model.int8.onnx")), 1);

  // A copy the hub now serves differently is refused against the pin.
  *fx.state->decoder.lock() = std::nullopt;
  test::write_file(vocab, "damaged");
  fx.hub.set(test::parakeet_path("vocab.txt"), {.status = 200, .body = "another vocabulary"});
  const Result<SharedSpeechEngine> refused = prepare_speech_engine(*fx.app, fx.sources);
  ASSERT_FALSE(refused.ok());
  // The error of the second fetch replaces the loader's "no blank". `rfind` with position 0 tests
  // for a prefix, so whatever follows the file's key in the message is left open.
  EXPECT_EQ(refused.error().rfind("checksum mismatch for parakeet-tdt-0.6b-v2/vocab.txt", 0), 0u) << refused.error();
}

// A hub that answers 200 with an HTML page: the page is pinned on first use but never loads, so its
// pin is dropped; once the hub serves the model again, the next preparation loads it. A pin that did
// load stays: a copy that differs from it is refused.
TEST(PrepareSpeechEngine, AFirstPinThatNeverLoadedIsDroppedAndFetchedAgain) {
  PreparationFixture fx;
  fx.choose(kParakeet);
  const std::string vocab_path = test::parakeet_path("vocab.txt");
  const std::string page = "<!DOCTYPE html><title>Service Unavailable</title>";
  fx.hub.set(vocab_path, {.status = 200, .body = page});
  auto real_parakeet = fx.sources.load_parakeet;
  fx.sources.load_parakeet = [&](const std::filesystem::path& folder) -> Result<SharedSpeechEngine, ParakeetError> {
    if (test::read_file(folder / "vocab.txt") == page) return make_error(ParakeetError::model("vocab.txt has no blank"));
    return real_parakeet(folder);
  };

  const Result<SharedSpeechEngine> failed = prepare_speech_engine(*fx.app, fx.sources);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "model: vocab.txt has no blank" + std::string(kFreshCopyFailed));
  // None of the set's pins ever loaded, so every file was fetched once more.
  EXPECT_EQ(fx.hub.requests_for(vocab_path), 2);
  // This file was intact, but its pin had not been proven by a load either, so it was removed
  // along with the page.
  EXPECT_EQ(fx.hub.requests_for(test::parakeet_path("encoder-model.int8.onnx")), 2);

  // The hub is mended; the page pinned by the second attempt is dropped in turn.
  fx.hub.set(vocab_path, {.status = 200, .body = "onnx bytes of vocab.txt"});
  ASSERT_TRUE(prepare_speech_engine(*fx.app, fx.sources).ok());
  // Requests one and two brought the page. The third preparation step first loads the page left on
  // disk, fails, drops it and makes request three, which brings the real vocabulary.
  EXPECT_EQ(fx.hub.requests_for(vocab_path), 3);
  const std::filesystem::path vocab = parakeet_model_folder(fx.models.path()) / "vocab.txt";
  // Read after the successful load and kept, so the last check can show that the refused page
  // changed none of the recorded pins.
  const LockFile pins = load_lock_file(fx.models.path() / kParakeetLockName);
  EXPECT_EQ(test::read_file(vocab), "onnx bytes of vocab.txt");
  EXPECT_EQ(pins.sha256.at(parakeet_lock_key("vocab.txt")), sha256_file(vocab).value());

  // The pin has loaded now: the page, served again for a damaged file, is refused against it.
  *fx.state->decoder.lock() = std::nullopt;
  test::write_file(vocab, page);
  fx.hub.set(vocab_path, {.status = 200, .body = page});
  const Result<SharedSpeechEngine> refused = prepare_speech_engine(*fx.app, fx.sources);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().rfind("checksum mismatch for parakeet-tdt-0.6b-v2/vocab.txt", 0), 0u) << refused.error();
  EXPECT_EQ(load_lock_file(fx.models.path() / kParakeetLockName).sha256, pins.sha256);
}

// A file that still loads but no longer matches its pin (a vocabulary emptied after it was pinned
// loads and yields nothing) is found by the check that follows a ready engine: logged, fetched again
// against its pin, and the engine loaded afresh.
TEST(PrepareSpeechEngine, AFileChangedOnDiskIsFoundAfterTheEngineIsReadyAndFetchedAgain) {
  // The check's wait ends when the test says so (declared first: the fixture joins the threads using it).
  std::mutex mutex;
  // The `_any` variant is needed because its wait accepts a stop token; a plain
  // `std::condition_variable` has no such overload.
  std::condition_variable_any changed;
  bool released = false;
  std::chrono::milliseconds asked{0};
  PreparationFixture fx;
  // Returns the value of `released`: true lets the check go on, and a stop request before the
  // release gives false, on which the audit thread leaves without checking anything.
  fx.sources.audit_wait = [&](std::stop_token stop, std::chrono::milliseconds delay) {
    std::unique_lock lock(mutex);
    asked = delay;
    return changed.wait(lock, stop, [&] { return released; });
  };
  fx.choose(kParakeet);
  ASSERT_TRUE(prepare_speech_engine(*fx.app, fx.sources).ok());
  const std::filesystem::path vocab = parakeet_model_folder(fx.models.path()) / "vocab.txt";
  test::write_file(vocab, "");

  ::testing::internal::CaptureStderr();
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  // Reloaded once the second engine is the stored one (joining earlier would stop the reload between
  // its load and the store).
  const bool reloaded = test::eventually([&] {
    std::shared_ptr<test::StandInEngine> second;
    {
      // Guards the fixture's records, which the reloading thread may be adding to. The block ends
      // before `fx.stored()` takes the decoder lock: a preparation holds that lock while it calls
      // a loader, so holding both here could deadlock.
      std::lock_guard lock(fx.mutex);
      if (fx.loads.size() != 2) return false;
      second = fx.engines.back();
    }
    const std::optional<LoadedDecoder> stored = fx.stored();
    return stored && stored->engine == SharedSpeechEngine(second);
  });
  // After the join no worker writes to the log, to `asked` or to the fixture's records, so
  // everything below reads them without a lock.
  fx.app->join_workers();
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(reloaded) << log;
  EXPECT_GT(asked, std::chrono::milliseconds(0));
  EXPECT_EQ(test::read_file(vocab), "onnx bytes of vocab.txt");
  EXPECT_EQ(fx.hub.requests_for(test::parakeet_path("vocab.txt")), 2);
  EXPECT_EQ(fx.hub.requests_for(test::parakeet_path("encoder-model.int8.onnx")), 1);
  EXPECT_NE(log.find("models: parakeet-tdt-0.6b-v2/vocab.txt no longer matches its pin (pinned "), std::string::npos)
      << log;
  ASSERT_TRUE(fx.stored());
  EXPECT_EQ(fx.stored()->engine, SharedSpeechEngine(fx.engines.back()));
}

// The hub holds its answer until after the join, so the preparation can end only through the stop
// request. `prepare_speech_engine` tests for the stop before it reports a failure, which leaves
// "load" as the last phase shown.
TEST(PrepareSpeechEngine, AStopRequestEndsADownloadAtOnceAndShowsNothingMore) {
  PreparationFixture fx;
  fx.choose("tiny.en");
  fx.hub.hold(test::whisper_path("ggml-tiny.en.bin"));
  std::stop_source stop;
  std::optional<Result<SharedSpeechEngine>> outcome;
  std::thread preparing([&] { outcome = prepare_speech_engine(*fx.app, fx.sources, stop.get_token()); });
  fx.hub.await_held(1);
  stop.request_stop();
  preparing.join();
  fx.hub.release_held();
  ASSERT_FALSE(outcome->ok());
  EXPECT_EQ(fx.phases(), Phases{"load"});
  EXPECT_FALSE(fx.stored());
}

TEST(DeferredLoad, TheLoadingThreadHandsTheEngineToTheDeferredEngineAndStoresIt) {
  PreparationFixture fx;
  fx.choose("tiny.en");
  std::shared_ptr<DeferredEngine> deferred = start_deferred_load(*fx.app, fx.sources);
  const Result<std::vector<SttWord>> words = deferred->transcribe(std::vector<float>(160, 0.0f), std::nullopt, 7);
  ASSERT_TRUE(words.ok()) << words.error();
  EXPECT_EQ(words->at(0).text, "ggml-tiny.en.bin");
  EXPECT_EQ(words->at(0).start_ms, 7u);
  EXPECT_TRUE(deferred->is_ready());
  EXPECT_TRUE(deferred->is_local());
  EXPECT_EQ(fx.stored()->label, "tiny.en");
}

// Asked twice because the error must be kept, not used up by the first decode. Missing consent
// makes the load fail at the gate, without a download.
TEST(DeferredLoad, AFailedLoadReachesEveryFinalDecodeAndIsNotLocal) {
  PreparationFixture fx;
  fx.choose("scribe-cloud", false);
  std::shared_ptr<DeferredEngine> deferred = start_deferred_load(*fx.app, fx.sources);
  EXPECT_EQ(deferred->transcribe({}, std::nullopt, 0).error(), kCloudConsentNeeded);
  EXPECT_EQ(deferred->transcribe({}, std::nullopt, 0).error(), kCloudConsentNeeded);
  EXPECT_FALSE(deferred->is_local());
}

// Letting go of the deferred engine must not stop the preparation. The download is held while the
// reference is dropped, so the load is certain to finish after it.
TEST(DeferredLoad, ABackendStoppedBeforeTheLoadEndsStillLeavesTheEngineStored) {
  PreparationFixture fx;
  fx.choose("tiny.en");
  fx.hub.hold(test::whisper_path("ggml-tiny.en.bin"));
  std::shared_ptr<DeferredEngine> deferred = start_deferred_load(*fx.app, fx.sources);
  fx.hub.await_held(1);
  deferred.reset();
  fx.hub.release_held();
  // The preparation holds "decoder lock" until it has stored the engine.
  ASSERT_TRUE(fx.stored());
  EXPECT_EQ(fx.stored()->label, "tiny.en");
}

// The first notice comes while the pill is not listening and the second while it is. Both are
// counted and sent to the windows, but the single hint carries the second number, `before + 2`.
TEST(CloudFallbackNotice, CountsEveryNoticeAndHintsThePillOnlyWhileItListens) {
  PreparationFixture fx;
  // The counter keeps the notices of earlier tests in the same process, so the expected numbers
  // are offsets from here.
  const std::uint32_t before = fallback_count();
  notify_cloud_fallback(*fx.app, "cloud circuit open — local engine");
  fx.state->pill_listening->store(true);
  notify_cloud_fallback(*fx.app, "cloud circuit open — local engine");

  EXPECT_EQ(fallback_count(), before + 2);
  const auto text = [&](std::uint32_t n) {
    return "cloud unavailable — used Parakeet (" + std::to_string(n) + "× since launch)";
  };
  const auto notices = fx.windows.sent_named("cloud_fallback");
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].label, "");
  EXPECT_EQ(notices[0].payload_json, "\"" + text(before + 1) + "\"");
  EXPECT_EQ(notices[1].payload_json, "\"" + text(before + 2) + "\"");
  const auto hints = fx.windows.sent_named("pill");
  ASSERT_EQ(hints.size(), 1u);
  EXPECT_EQ(hints[0].label, "pill");
  EXPECT_EQ(hints[0].payload_json, "{\"kind\":\"hint\",\"message\":\"" + text(before + 2) + "\"}");
}

// Ties the two halves together: the sink given to the hedged engine in `prepare_cloud` must lead
// to `notify_cloud_fallback`. With the breaker open the decode still succeeds, and it raises
// exactly one notice.
TEST(CloudFallbackNotice, IsTheSinkOfThePreparedHedgedEngine) {
  PreparationFixture fx;
  fx.choose("scribe-cloud", true);
  fx.cloud.key = "el-key";
  const std::uint32_t before = fallback_count();
  ASSERT_TRUE(prepare_speech_engine(*fx.app, fx.sources).ok());
  fx.cloud.hedged->set_breaker_open(true);
  ASSERT_TRUE(fx.cloud.hedged->transcribe(std::vector<float>(16, 0.0f), std::nullopt, 0).ok());
  EXPECT_EQ(fallback_count(), before + 1);
  EXPECT_EQ(fx.windows.sent_named("cloud_fallback").size(), 1u);
}

TEST(EngineLabel, TheEnvironmentOverridesTheSettingsWhenItIsText) {
  PreparationFixture fx;
  fx.choose("small.en");
  EXPECT_EQ(engine_label(*fx.state), "small.en");
  {
    ScopedEnv chosen("QUILLON_MODEL", std::string("tiny.en"));
    EXPECT_EQ(engine_label(*fx.state), "tiny.en");
  }
  // The byte 0xff cannot occur in valid UTF-8, so the variable is set but is not text, and the
  // label from the settings applies again.
  ScopedEnv not_text("QUILLON_MODEL", std::string("\xff"));
  EXPECT_EQ(engine_label(*fx.state), "small.en");
  EXPECT_TRUE(is_parakeet_label("parakeet"));
  EXPECT_FALSE(is_parakeet_label("parakee"));
}

}  // namespace
}  // namespace quillon
