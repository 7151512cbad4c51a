// What the end-to-end takes share: the stub Parakeet model on the real engine, and a microphone of the
// binary's private PulseAudio that speaks jfk.wav.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio_testing/private_pulse.h"
#include "audio_testing/wav_file.h"
#include "parakeet/parakeet_engine.h"

namespace quillon::test {

// Generates the stub model set (real tensor names, random weights) into `models`/parakeet-tdt-0.6b-v2
// and loads it; a failure is reported to the test and answers none.
inline std::shared_ptr<ParakeetEngine> load_stub_parakeet(const std::filesystem::path& models) {
  const std::filesystem::path model = models / "parakeet-tdt-0.6b-v2";
  std::filesystem::create_directories(model);
  const std::string stub = "cd '" + model.string() + "' && " + QUILLON_PYTHON + " " + QUILLON_PARAKEET_STUB_SCRIPT +
                           " >/dev/null";
  if (std::system(stub.c_str()) != 0) {
    ADD_FAILURE() << stub;
    return nullptr;
  }
  auto engine = ParakeetEngine::load(model);
  if (!engine) {
    ADD_FAILURE() << engine.error().detail;
    return nullptr;
  }
  return std::move(engine).value();
}

// The daemon's only pipe source, as the default microphone, in jfk.wav's own format, and jfk.wav's
// samples as that source takes them.
struct JfkMicrophone {
  std::optional<PipeSource> source;
  std::vector<std::int16_t> pcm;
  std::uint32_t sample_rate = 0;
};

inline JfkMicrophone open_jfk_microphone() {
  JfkMicrophone microphone;
  Result<PrivatePulse*> daemon = PrivatePulseEnvironment::daemon();
  if (!daemon) {
    ADD_FAILURE() << daemon.error();
    return microphone;
  }
  EXPECT_TRUE((*daemon)->unload_pipe_sources());
  Result<WavData> jfk = read_wav(QUILLON_JFK_WAV);
  if (!jfk) {
    ADD_FAILURE() << jfk.error();
    return microphone;
  }
  Result<PipeSource> source = (*daemon)->load_pipe_source({"s16le", jfk->config.sample_rate, jfk->config.channels});
  if (!source) {
    ADD_FAILURE() << source.error();
    return microphone;
  }
  microphone.source.emplace(std::move(source).value());
  microphone.sample_rate = jfk->config.sample_rate;
  for (float v : jfk->samples)
    microphone.pcm.push_back(static_cast<std::int16_t>(std::clamp(v, -1.0f, 1.0f) * 32767.0f));
  return microphone;
}

}  // namespace quillon::test
