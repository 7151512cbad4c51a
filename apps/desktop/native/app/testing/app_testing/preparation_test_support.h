// A running application with a model folder, a local model hub and stand-ins for the engine loaders
// and the cloud: the base of the preparation and preload tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "cloud_testing/fake_cloud_engines.h"
#include "models/file_digest.h"
#include "net_testing/test_http_server.h"
#include "parakeet/parakeet_model_files.h"
#include "platform_testing/scoped_env.h"
#include "preparation/prepare_engine.h"
#include "app_base_testing/app_fixture.h"
#include "whisper/whisper_model_files.h"

namespace quillon::test {

// A loaded engine that only counts its warm-ups.
class StandInEngine final : public SpeechEngine {
 public:
  explicit StandInEngine(std::string name) : name(std::move(name)) {}
  Result<std::vector<SttWord>> transcribe(std::span<const float>, const std::optional<std::string>&,
                                          std::uint64_t offset_ms) override {
    // The samples are ignored: the one word carries the engine's name, so a transcript shows which
    // engine made it. An offset of 2000 gives a word from 2000 to 2100 ms.
    return std::vector<SttWord>{{name, offset_ms, offset_ms + 100, 1.0f}};
  }
  Result<std::string> transcribe_text(std::span<const float>, const std::optional<std::string>&) override {
    return name;
  }
  void warm() override { ++warmed; }
  bool is_local() override { return true; }
  std::optional<FallbackNotice> take_fallback_notice() override { return std::nullopt; }
  void probe() override {}

  const std::string name;
  // Atomic, so a test can read the count while another thread warms the engine.
  std::atomic<int> warmed{0};
};

// The account and cloud as a test sets them, recording what preparation asked for.
class StandInCloud final : public CloudServices {
 public:
  std::optional<std::string> key;
  bool signed_in = false;
  bool cloud_available = true;
  std::vector<CloudRoute> routes;
  std::shared_ptr<FakeHedgedCloudEngine> hedged;
  CloudNoticeSink sink;

  std::optional<std::string> provider_key(std::string_view provider) override {
    // A wrong provider fails the test but does not stop it; the key is still returned.
    EXPECT_EQ(provider, "elevenlabs");
    return key;
  }
  Result<std::string> account_access_token() override {
    if (!signed_in) return make_error(std::string("signed out"));
    return std::string("token");
  }
  std::string cloud_base_url() override { return "https://proxy.test"; }
  Result<SharedSpeechEngine> make_cloud_batch_engine(CloudRoute route) override {
    // A refused request returns before the route is recorded, so `routes` lists only the batch
    // engines that were handed out.
    if (!cloud_available) return make_error(std::string(kCloudUnavailable));
    // The route is copied here because the next line moves it into the engine.
    routes.push_back(route);
    return SharedSpeechEngine(std::make_shared<FakeCloudBatchEngine>(std::move(route)));
  }
  Result<SharedSpeechEngine> make_hedged_cloud_engine(SharedSpeechEngine cloud, SharedSpeechEngine local,
                                                      CloudNoticeSink notice_sink) override {
    // The sink is copied before the original moves into the engine, so a test can send a notice
    // itself through the same callback.
    sink = notice_sink;
    // Shared with the caller, so the test can still inspect the engine after handing it out. A
    // second call replaces it, and only the latest is kept.
    hedged = std::make_shared<FakeHedgedCloudEngine>(std::move(cloud), std::move(local), std::move(notice_sink));
    return SharedSpeechEngine(hedged);
  }
};

// The hub path of a Whisper or Parakeet file.
inline std::string whisper_path(const std::string& file) {
  return "/" + std::string(kWhisperRepository) + "/resolve/main/" + file;
}
inline std::string parakeet_path(std::string_view file) {
  return "/" + std::string(kParakeetRepository) + "/resolve/main/" + std::string(file);
}

struct PreparationFixture : AppFixture {
  PreparationFixture() {
    // Each body names its model, so the bytes of a downloaded file tell which one was fetched.
    for (const WhisperModelEntry& model : whisper_catalogue())
      hub.set(whisper_path(std::string(model.file)),
              {.status = 200, .body = "ggml bytes of " + std::string(model.name)});
    for (const ParakeetModelFile& file : parakeet_model_files())
      hub.set(parakeet_path(file.file), {.status = 200, .body = "onnx bytes of " + std::string(file.file)});

    sources.load_whisper = [this](const std::filesystem::path& file) -> Result<SharedSpeechEngine> {
      std::lock_guard lock(mutex);
      // Recorded before the failure check, so a load that fails still counts as an attempt.
      loads.push_back(file);
      if (whisper_failure) return make_error(*whisper_failure);
      // Named after the file without its folder: loading "/tmp/m/a.bin" gives an engine whose
      // transcript is "a.bin".
      auto engine = std::make_shared<StandInEngine>(file.filename().string());
      engines.push_back(engine);
      return SharedSpeechEngine(engine);
    };
    // Takes the model's folder, not a single file, and passes on a typed ParakeetError where the
    // Whisper loader has plain text.
    sources.load_parakeet = [this](const std::filesystem::path& folder) -> Result<SharedSpeechEngine, ParakeetError> {
      std::lock_guard lock(mutex);
      loads.push_back(folder);
      if (parakeet_failure) return make_error(*parakeet_failure);
      auto engine = std::make_shared<StandInEngine>("parakeet");
      engines.push_back(engine);
      return SharedSpeechEngine(engine);
    };
    // A pointer to the member, so a change to `cloud` during a test shows in the next call.
    sources.cloud = &cloud;
    sources.fetch.hub = hub.origin();
    // The clock stands still: two readings are equal and no time passes between them unless the
    // test replaces this function.
    sources.now = [] { return std::chrono::steady_clock::time_point(std::chrono::hours(1)); };
  }

  // Threads started on the application use the stand-ins below: they end first.
  ~PreparationFixture() { app->join_workers(); }

  // Both settings change under one lock, so no reader holding it sees the new model with the old
  // consent. Leaving out `consent` withdraws one given earlier.
  void choose(const std::string& label, bool consent = false) {
    auto settings = state->settings->lock();
    settings->model = label;
    settings->cloud_consented = consent;
  }

  // The phases of the "model_setup" events so far, with the detail of an "error".
  std::vector<std::string> phases(std::string_view tier = "dictation") const {
    std::vector<std::string> out;
    // Matches the whole payload with its keys in exactly this order, so a new or moved field in
    // the event needs a change here too.
    static const std::regex form(R"re(\{"phase":"([a-z]+)","tier":"([a-z]+)","pct":-?[0-9]+,"detail":"(.*)"\})re");
    for (const auto& sent : windows.sent_named("model_setup")) {
      std::smatch parts;
      // An unreadable payload fails the test whatever its tier, and the remaining events are still
      // read.
      if (!std::regex_match(sent.payload_json, parts, form)) {
        ADD_FAILURE() << sent.payload_json;
        continue;
      }
      if (parts[2].str() != tier) continue;
      // An "error" event with detail "disk full" becomes "error: disk full"; other phases drop
      // their detail.
      out.push_back(parts[1] == "error" ? "error: " + parts[3].str() : parts[1].str());
    }
    return out;
  }

  // Returns a copy made while the lock is held, so the caller can inspect it without blocking the
  // application.
  std::optional<LoadedDecoder> stored() { return *state->decoder.lock(); }

  TempDir models;
  // Must stay below `models`, whose path it reads when constructed. Members end in reverse order,
  // so the variable's scope closes before the folder goes.
  ScopedEnv model_dir{"QUILLON_MODEL_DIR", models.path().string()};
  ScopedEnv model_override{"QUILLON_MODEL", std::nullopt};
  ScopedEnv labs{"QUILLON_LABS", std::nullopt};
  TestHttpServer hub;
  StandInCloud cloud;
  EngineSources sources;

  // Held by both loaders for their whole run; it guards the failures, `loads` and `engines` below.
  std::mutex mutex;
  std::optional<std::string> whisper_failure;
  std::optional<ParakeetError> parakeet_failure;
  std::vector<std::filesystem::path> loads;
  std::vector<std::shared_ptr<StandInEngine>> engines;
};

}  // namespace quillon::test
