// The Parakeet token-and-duration transducer, decoded greedily: samples to features to encoder frames,
// then one joint-decoder step at a time to tokens, then tokens to timed words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "parakeet/parakeet_error.h"
#include "parakeet/parakeet_networks.h"
#include "parakeet/parakeet_vocab.h"
#include "stt/speech_engine.h"
#include "util/result.h"

namespace quillon {

// Shorter input is padded with zeros to 0.2 s: the preprocessor needs a few frames to give any.
inline constexpr std::size_t kParakeetMinSamples = 3200;
inline constexpr std::uint64_t kParakeetFrameMs = 80;
// A model that keeps predicting duration 0 moves on after this many tokens on one frame.
inline constexpr int kParakeetMaxSymbolsPerFrame = 10;
// The joint decoder's durations (0 to 4 frames) follow its token logits.
inline constexpr std::size_t kParakeetDurations = 5;
// Each of the two recurrent states is [2, 1, 640].
inline constexpr std::size_t kParakeetStateValues = 2 * 1 * 640;

struct ParakeetToken {
  std::uint32_t id = 0;
  std::uint64_t frame = 0;
  float probability = 0.0f;

  friend bool operator==(const ParakeetToken&, const ParakeetToken&) = default;
};

// Runs the three networks; the tokens other than the blank, in the order emitted. Outputs that are not
// laid out as expected (encoder outputs of fewer than three dimensions or with fewer values than their
// shape, no encoded length, fewer than five duration logits, states of another size) fail the decode.
Result<std::vector<ParakeetToken>, ParakeetError> parakeet_greedy_tokens(ParakeetNetworks& networks,
                                                                        std::uint32_t blank_id,
                                                                        std::span<const float> samples);

// Words from tokens: a piece starting with a space starts a word, others extend it; a word's
// confidence is the mean of its tokens' probabilities. Unknown ids, empty pieces and "<unk>" are
// skipped, and so are words left without text.
std::vector<SttWord> parakeet_words(const ParakeetVocab& vocab, std::span<const ParakeetToken> tokens,
                                    std::uint64_t offset_ms);

Result<std::vector<SttWord>, ParakeetError> parakeet_decode(const ParakeetVocab& vocab, ParakeetNetworks& networks,
                                                            std::span<const float> samples, std::uint64_t offset_ms);

}  // namespace quillon
