/*
 * Turns audio samples into timed words with three networks and a greedy loop. The preprocessor and
 * the encoder run at most once per call; the joint decoder then runs once per loop step, on one
 * encoder frame, the last emitted token and two recurrent states. Only a token other than the
 * blank changes that token and those states, while the predicted duration decides which frame
 * comes next. The tokens are then joined into words from the vocabulary's pieces and a fixed frame
 * length. No state is kept here between calls and no lock is taken, so the caller has to serialise
 * decodes on the same networks.
 */
#include "parakeet/parakeet_decode.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/words.h"

namespace quillon {
namespace {

ParakeetError layout_error(std::string what) { return ParakeetError::model(std::move(what)); }

// Orders floats as IEEE 754 totalOrder does (-NaN < -inf < ... < -0 < +0 < ... < +inf < +NaN), so a
// NaN logit cannot make the arg-max depend on where it sits.
std::int32_t total_order_key(float value) {
  const auto bits = std::bit_cast<std::int32_t>(value);
  // For a negative float bits >> 31 is all ones, which becomes 0x7fffffff once shifted as
  // unsigned, so the xor flips every bit but the sign and larger magnitudes sort lower. A positive
  // float is xored with 0 and keeps its bits. So -0 (0x80000000) becomes -1, just below +0, which
  // stays 0.
  return bits ^ static_cast<std::int32_t>(static_cast<std::uint32_t>(bits >> 31) >> 1);
}

// The index of the largest value, the later one on a tie. `values` is not empty.
std::size_t arg_max(std::span<const float> values) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < values.size(); ++i) {
    // With > the earlier of two equal values would win; with >= the values {0, -inf, 0} give index
    // 2.
    if (total_order_key(values[i]) >= total_order_key(values[best])) best = i;
  }
  return best;
}

// The softmax exp(logits[index]) / sum(exp(logit)), rewritten as 1 / sum(exp(logit -
// logits[index])). When index is the largest finite logit, no exponent is above 0 and large logits
// cannot overflow. Two logits of 0 among others of -inf give 1 / (1 + 1) = 0.5.
float softmax_at(std::span<const float> logits, std::size_t index) {
  const float largest = logits[index];
  double sum = 0.0;
  for (const float logit : logits) sum += std::exp(static_cast<double>(logit) - largest);
  return static_cast<float>(1.0 / sum);
}

std::string describe_shape(std::span<const std::int64_t> shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) text += ", ";
    text += std::to_string(shape[i]);
  }
  return text + "]";
}

// The encoder's output as frames: `values` holds D x T floats (the first of any leading dimensions),
// frame t being the D values at index t of the last dimension.
struct EncoderFrames {
  // Borrowed from the encoder's output tensor, which has to outlive this struct.
  const std::vector<float>* values = nullptr;
  std::size_t dims = 0;    // D
  std::size_t frames = 0;  // T
  std::size_t usable = 0;  // min(T, the first encoded length)
};

// Checks the type, the rank and the number of values before it derives D and T, and returns a view
// of the floats, not a copy.
Result<EncoderFrames, ParakeetError> encoder_frames(const Tensor& outputs, const Tensor& lengths) {
  const auto* values = outputs.as<float>();
  if (values == nullptr) return make_error(layout_error("encoder outputs are not 32-bit floats"));
  if (outputs.shape.size() < 3) {
    return make_error(layout_error("encoder outputs have the shape " + describe_shape(outputs.shape) +
                                   ", expected [1, D, T]"));
  }
  std::uint64_t count = 1;
  for (const std::int64_t dim : outputs.shape) {
    // Negative dimensions are refused before the cast to unsigned, and a product that wrapped
    // could match the number of values by chance. The shape [1, 2, 3] gives 6, so a tensor of 4
    // values fails below.
    if (dim < 0 || __builtin_mul_overflow(count, static_cast<std::uint64_t>(dim), &count)) {
      return make_error(layout_error("encoder outputs have the shape " + describe_shape(outputs.shape)));
    }
  }
  if (count != values->size()) {
    return make_error(layout_error("encoder outputs have " + std::to_string(values->size()) +
                                   " values for the shape " + describe_shape(outputs.shape)));
  }
  std::int64_t length = 0;
  // The length may come as 64-bit or 32-bit integers; only its first entry is read, as the decode
  // handles one recording at a time.
  if (const auto* lengths64 = lengths.as<std::int64_t>(); lengths64 != nullptr && !lengths64->empty()) {
    length = lengths64->front();
  } else if (const auto* lengths32 = lengths.as<std::int32_t>(); lengths32 != nullptr && !lengths32->empty()) {
    length = lengths32->front();
  } else {
    return make_error(layout_error("the encoder gave no encoded length"));
  }
  EncoderFrames frames;
  frames.values = values;
  frames.dims = static_cast<std::size_t>(outputs.shape[outputs.shape.size() - 2]);
  frames.frames = static_cast<std::size_t>(outputs.shape.back());
  // Clamped while still signed, since a cast of -1 would give a huge count. A length of -1 becomes
  // 0 and decodes nothing; 9 with 3 frames becomes 3.
  frames.usable = static_cast<std::size_t>(std::clamp<std::int64_t>(length, 0, static_cast<std::int64_t>(frames.frames)));
  return frames;
}

// The piece from its first character that is not Unicode White_Space on; empty when there is none.
std::string_view without_leading_white_space(std::string_view piece) {
  const std::vector<std::string_view> words = split_words(piece);
  // The pointer difference is valid only because the words are views into `piece` itself. Only the
  // front is cut; white space further on stays.
  return words.empty() ? std::string_view{} : piece.substr(static_cast<std::size_t>(words.front().data() - piece.data()));
}

}  // namespace

Result<std::vector<ParakeetToken>, ParakeetError> parakeet_greedy_tokens(ParakeetNetworks& networks,
                                                                        std::uint32_t blank_id,
                                                                        std::span<const float> samples) {
  // The blank id is the joint decoder's first target, a 32-bit signed integer, so it is checked
  // before a network runs.
  if (blank_id > static_cast<std::uint32_t>(std::numeric_limits<std::int32_t>::max())) {
    return make_error(layout_error("the blank id " + std::to_string(blank_id) + " does not fit the decoder's targets"));
  }
  // Declared outside the branch because `samples` may be pointed at its storage, which the
  // preprocessor reads later.
  std::vector<float> padded;
  if (samples.size() < kParakeetMinSamples) {
    padded.assign(samples.begin(), samples.end());
    padded.resize(kParakeetMinSamples, 0.0f);
    samples = padded;
  }

  // Taken after the padding, so the length the preprocessor gets counts the added zeros: an empty
  // input reports 3200.
  const std::int64_t sample_count = static_cast<std::int64_t>(samples.size());
  const std::array<std::int64_t, 2> wave_shape{1, sample_count};
  const std::array<std::int64_t, 1> one_value{1};
  const std::array<NamedInput, 2> wave_inputs{{
      {"waveforms", {wave_shape, samples}},
      {"waveforms_lens", {one_value, std::span(&sample_count, 1)}},
  }};
  static constexpr std::array<const char*, 2> kFeatureNames{"features", "features_lens"};
  std::array<Tensor, 2> features;
  if (auto ran = networks.preprocessor->run(wave_inputs, kFeatureNames, features); !ran) {
    return make_error(ParakeetError::ort(ran.error()));
  }

  const std::array<NamedInput, 2> feature_inputs{{
      {"audio_signal", features[0].view()},
      {"length", features[1].view()},
  }};
  static constexpr std::array<const char*, 2> kEncodedNames{"outputs", "encoded_lengths"};
  std::array<Tensor, 2> encoded;
  if (auto ran = networks.encoder->run(feature_inputs, kEncodedNames, encoded); !ran) {
    return make_error(ParakeetError::ort(ran.error()));
  }
  // `frames` points into encoded[0], so `encoded` must stay alive and unchanged until the loop
  // ends.
  QUILLON_TRY_ASSIGN(const EncoderFrames frames, encoder_frames(encoded[0], encoded[1]));

  std::vector<float> frame(frames.dims);
  std::array<std::vector<float>, 2> states{std::vector<float>(kParakeetStateValues, 0.0f),
                                           std::vector<float>(kParakeetStateValues, 0.0f)};
  // No token has been emitted yet, so the blank takes the place of the previous one.
  std::int32_t last_token = static_cast<std::int32_t>(blank_id);
  const std::int32_t target_length = 1;
  const std::array<std::int64_t, 3> frame_shape{1, static_cast<std::int64_t>(frames.dims), 1};
  const std::array<std::int64_t, 2> target_shape{1, 1};
  const std::array<std::int64_t, 3> state_shape{2, 1, static_cast<std::int64_t>(kParakeetStateValues / 2)};
  static constexpr std::array<const char*, 3> kJointNames{"outputs", "output_states_1", "output_states_2"};
  std::array<Tensor, 3> joint;

  std::vector<ParakeetToken> tokens;
  std::size_t t = 0;
  int symbols_on_frame = 0;
  while (t < frames.usable) {
    // The D values of a frame lie T apart, so they are gathered into one contiguous buffer. With D
    // = 2 and T = 3, frame 1 is made of the values at 1 and 4.
    for (std::size_t d = 0; d < frames.dims; ++d) frame[d] = (*frames.values)[d * frames.frames + t];
    // Rebuilt on each step because the swap below exchanges the states' buffers, and spans taken
    // earlier would still view the old ones.
    const std::array<NamedInput, 5> joint_inputs{{
        {"encoder_outputs", {frame_shape, std::span<const float>(frame)}},
        {"targets", {target_shape, std::span(&last_token, 1)}},
        {"target_length", {one_value, std::span(&target_length, 1)}},
        {"input_states_1", {state_shape, std::span<const float>(states[0])}},
        {"input_states_2", {state_shape, std::span<const float>(states[1])}},
    }};
    if (auto ran = networks.decoder_joint->run(joint_inputs, kJointNames, joint); !ran) {
      return make_error(ParakeetError::ort(ran.error()));
    }

    const auto* logits = joint[0].as<float>();
    if (logits == nullptr) return make_error(layout_error("joint decoder outputs are not 32-bit floats"));
    // Exactly five logits fail too: they would leave no token logit, and arg_max needs at least
    // one value.
    if (logits->size() <= kParakeetDurations) {
      return make_error(layout_error("the joint decoder gave " + std::to_string(logits->size()) +
                                     " logits, expected the token logits and " +
                                     std::to_string(kParakeetDurations) + " duration logits"));
    }
    const std::span<const float> all(*logits);
    const std::span<const float> token_logits = all.first(all.size() - kParakeetDurations);
    if (token_logits.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
      return make_error(layout_error("the joint decoder gave more token logits than token ids"));
    }
    // Of 16 logits the first 11 score tokens and the last 5 durations. The index of the winning
    // duration is itself the number of frames to move.
    const std::size_t token = arg_max(token_logits);
    const std::size_t duration = arg_max(all.last(kParakeetDurations));

    // After a blank the next step sees the same last token and states as this one; the states
    // returned with the blank are neither checked nor used.
    if (token != blank_id) {
      // Both states are checked before either is swapped: std::get below needs a float vector, and
      // the next step passes the buffers under the fixed state shape.
      for (std::size_t s = 0; s < states.size(); ++s) {
        const auto* state = joint[1 + s].as<float>();
        if (state == nullptr || state->size() != kParakeetStateValues) {
          return make_error(layout_error(std::string("joint decoder ") + kJointNames[1 + s] + " holds " +
                                         (state == nullptr ? "no 32-bit floats" : std::to_string(state->size()) + " values") +
                                         ", expected " + std::to_string(kParakeetStateValues)));
        }
      }
      for (std::size_t s = 0; s < states.size(); ++s) states[s].swap(std::get<std::vector<float>>(joint[1 + s].values));
      // The probability is taken over the token logits alone, without the duration logits.
      tokens.push_back({static_cast<std::uint32_t>(token), t, softmax_at(token_logits, token)});
      ++symbols_on_frame;
      last_token = static_cast<std::int32_t>(token);
    }

    // A step either moves to a later frame or adds a token to the current one, and the token cap
    // bounds the latter, so the loop ends. A blank of duration 0 moves one frame, as repeating it
    // would bring no new input. A jump may pass the last usable frame, which simply ends the loop.
    if (duration > 0) {
      t += duration;
      symbols_on_frame = 0;
    } else if (token == blank_id || symbols_on_frame >= kParakeetMaxSymbolsPerFrame) {
      t += 1;
      symbols_on_frame = 0;
    }
  }
  return tokens;
}

std::vector<SttWord> parakeet_words(const ParakeetVocab& vocab, std::span<const ParakeetToken> tokens,
                                    std::uint64_t offset_ms) {
  std::vector<SttWord> words;
  double probability_sum = 0.0;
  std::size_t probability_count = 0;
  // Gives the last word the mean probability of its tokens. It must run before the next word is
  // pushed and once more after the loop, or the final word would keep its initial 1.0.
  const auto close_word = [&] {
    if (probability_count > 0) words.back().confidence = static_cast<float>(probability_sum / probability_count);
  };
  for (const ParakeetToken& token : tokens) {
    if (token.id >= vocab.pieces.size()) continue;
    const std::string_view piece = vocab.pieces[token.id];
    // A skipped token neither ends the open word nor counts in its mean or its end time.
    if (piece.empty() || piece == "<unk>") continue;
    // With an offset of 1000, a token on frame 5 spans 1000 + 5 * 80 = 1400 to 1480 ms.
    const std::uint64_t start = offset_ms + token.frame * kParakeetFrameMs;
    const std::uint64_t end = start + kParakeetFrameMs;
    // The first piece opens a word even without a leading space, since there is none to extend
    // yet.
    if (piece.front() == ' ' || words.empty()) {
      if (!words.empty()) close_word();
      words.push_back(SttWord{std::string(without_leading_white_space(piece)), start, end, 1.0f});
      probability_sum = 0.0;
      probability_count = 0;
    } else {
      words.back().text += piece;
      words.back().end_ms = end;
    }
    probability_sum += token.probability;
    ++probability_count;
  }
  if (!words.empty()) close_word();
  // Words without text go only now, because a lone space opens an empty word that the next piece
  // may still fill.
  std::erase_if(words, [](const SttWord& word) { return word.text.empty(); });
  return words;
}

Result<std::vector<SttWord>, ParakeetError> parakeet_decode(const ParakeetVocab& vocab, ParakeetNetworks& networks,
                                                            std::span<const float> samples, std::uint64_t offset_ms) {
  QUILLON_TRY_ASSIGN(const std::vector<ParakeetToken> tokens, parakeet_greedy_tokens(networks, vocab.blank_id, samples));
  return parakeet_words(vocab, tokens, offset_ms);
}

}  // namespace quillon
