// The seam between the decoder and whisper.cpp: one decode run on a loaded model and the result read
// back the way whisper.cpp hands it out (return code, segments, tokens, token data). The decoder's word
// assembly and failure texts sit above it; tests script it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "util/result.h"

namespace quillon {

// The two kinds of decode the decoder runs.
enum class DecodeKind {
  Timed,     // full decode with token timing, for words
  TextOnly,  // one segment, no timing, for live partial text and warming
};

struct DecodeRequest {
  DecodeKind kind = DecodeKind::Timed;
  int threads = 1;
  const char* prompt = nullptr;  // NUL-terminated initial prompt, or none
};

// What whisper.cpp reports of one token: its probability and its start and end in 10 ms units
// (negative when unknown).
struct WhisperTokenData {
  float probability = 0.0f;
  std::int64_t t0 = 0;
  std::int64_t t1 = 0;
};

// A loaded model with its one decode state. Not thread-safe: the decoder calls it under its lock.
class DecodeBackend {
 public:
  virtual ~DecodeBackend() = default;

  // Runs one decode; answers whisper.cpp's return code (0 on success). The accessors below read the
  // result of the last successful run.
  virtual int run(const DecodeRequest& request, std::span<const float> samples) = 0;
  virtual int segment_count() = 0;
  // Null when whisper.cpp has no text for it.
  virtual const char* segment_text(int segment) = 0;
  virtual int token_count(int segment) = 0;
  virtual const char* token_text(int segment, int token) = 0;
  virtual WhisperTokenData token_data(int segment, int token) = 0;
};

// Switches of the whisper.cpp context.
struct ContextOptions {
  bool use_gpu = true;
  bool flash_attn = true;
};

// whisper.cpp behind the seam: the context read from a ggml model file and one state made from it.
// Fails with the decoder's description when either cannot be made. `model_path` holds no NUL byte.
Result<std::unique_ptr<DecodeBackend>> open_whisper_backend(const std::string& model_path,
                                                           const ContextOptions& options);

}  // namespace quillon
