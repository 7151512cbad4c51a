// jfk.wav (11 s of speech), read once per run, for the benchmarks that decode or segment it. A
// benchmark has nothing to measure without it, so a failed read ends the program.
#pragma once

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "audio_testing/wav_file.h"

namespace quillon::bench {

inline const std::vector<float>& jfk() {
  static const std::vector<float> samples = [] {
    Result<std::vector<float>> read = test::read_speech_wav(QUILLON_JFK_WAV);
    if (!read) {
      std::fprintf(stderr, "%s: %s\n", program_invocation_short_name, read.error().c_str());
      std::exit(1);
    }
    return std::move(*read);
  }();
  return samples;
}

}  // namespace quillon::bench
