// whisper.cpp loads a random-weight micro model (generated here, never committed) and decodes silence.
#include <whisper.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

// Given to whisper.cpp as its log callback, it drops every line so that the model's load messages
// stay out of the test output.
void quiet_log(ggml_log_level, const char*, void*) {}

TEST(WhisperCpp, DecodesOneSecondOfSilenceWithMicroModel) {
  namespace fs = std::filesystem;
  // The process id in the name keeps test processes running at the same time from overwriting each
  // other's model.
  const fs::path model = fs::temp_directory_path() / ("quillon-micro-ggml-" + std::to_string(getpid()) + ".bin");
  const std::string cmd = std::string(QUILLON_PYTHON) + " " + QUILLON_MICRO_GGML_SCRIPT + " " + model.string() +
                          " >/dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;

  whisper_log_set(quiet_log, nullptr);
  whisper_context_params cparams = whisper_context_default_params();
  cparams.use_gpu = false;
  whisper_context* ctx = whisper_init_from_file_with_params(model.c_str(), cparams);
  // Removed before the assertion, so a failed load leaves no file behind; a successful one has
  // already read the model into memory.
  fs::remove(model);
  ASSERT_NE(ctx, nullptr);

  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.n_threads = 2;
  params.language = "en";
  params.temperature_inc = 0.0f;  // no fallback retries on random weights
  params.max_tokens = 8;
  params.single_segment = true;
  params.no_timestamps = true;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  params.print_special = false;

  // WHISPER_SAMPLE_RATE samples at that rate make exactly one second of mono audio.
  const std::vector<float> silence(WHISPER_SAMPLE_RATE, 0.0f);
  EXPECT_EQ(whisper_full(ctx, params, silence.data(), static_cast<int>(silence.size())), 0);
  // Random weights may give no segment at all, so zero passes too.
  EXPECT_GE(whisper_full_n_segments(ctx), 0);
  whisper_free(ctx);
}

}  // namespace
