/*
 * Checks the greedy decode, the joining of words and the engine's error and live text results
 * against networks that follow a script. Each case sets the joint decoder's steps as a token and a
 * duration, or as raw logits, then compares the words and often the recorded joint decoder calls.
 * The calls matter because they show which frames were visited and what was fed back, which the
 * words alone do not. Malformed outputs are put in by replacing a network's function before the
 * engine is built.
 */
#include "parakeet/parakeet_decode.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "parakeet/parakeet_engine.h"
#include "parakeet_testing/scripted_networks.h"

namespace quillon {
namespace {

using test::JointCall;
using test::JointStep;
using test::ScriptedModel;
using test::floats;
using test::int64s;

// Ids 0..9; the scripted joint decoder scores 11 tokens, so token 10 has no vocabulary entry.
ParakeetVocab test_vocab() {
  // Id 6 is the blank. The last three pieces are a comma, an Arabic-Indic digit and an em dash,
  // for telling text with a letter or number from bare punctuation.
  return {{" hel", "lo", " world", "<unk>", "", " ", "<blk>", " ,", " \u0663", " \u2014"}, 6};
}

void expect_words(const std::vector<SttWord>& actual, const std::vector<SttWord>& expected) {
  // A fatal assertion returns from this helper only, which is enough to keep the loop from
  // indexing past the shorter list; the calling test goes on.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    SCOPED_TRACE("word " + std::to_string(i));
    EXPECT_EQ(actual[i].text, expected[i].text);
    EXPECT_EQ(actual[i].start_ms, expected[i].start_ms);
    EXPECT_EQ(actual[i].end_ms, expected[i].end_ms);
    // Confidences are means of computed floats, such as (1.0 + 0.8) / 2, so they are compared with
    // a tolerance.
    EXPECT_NEAR(actual[i].confidence, expected[i].confidence, 1e-5);
  }
}

// One entry for each joint decoder run, in order, so a frame that is decoded repeatedly appears
// repeatedly.
std::vector<std::size_t> frames_of(const std::vector<JointCall>& calls) {
  std::vector<std::size_t> frames;
  for (const JointCall& call : calls) frames.push_back(call.frame);
  return frames;
}

// `frames` is the T of the encoder's output and `encoded_length` the length it reports; cases set
// them apart to test the clamp. `call_frames` lists the frames the joint decoder must be run on.
struct DecodeCase {
  const char* name;
  std::int64_t frames;
  std::int64_t encoded_length;
  std::vector<JointStep> steps;
  std::uint64_t offset_ms;
  std::vector<SttWord> words;
  std::vector<std::size_t> call_frames;
};

TEST(ParakeetDecode, TokensBecomeTimedWords) {
  // Of the 16 logits, the 11 for tokens come first. Token 2 must win with probability 1 / (1 + 1)
  // = 0.5, and duration 3 must win, so the next call is on frame 3 and not on frame 1.
  const std::vector<float> neg_inf_ties = [] {
    std::vector<float> logits(11 + kParakeetDurations, -INFINITY);
    logits[0] = logits[2] = 0.0f;                     // tokens 0 and 2 tie
    logits[11 + 1] = logits[11 + 3] = 1.0f;           // durations 1 and 3 tie
    return logits;
  }();
  // Eleven tokens of duration 0 exceed the limit of ten on one frame. The eleventh lands on frame
  // 1, so the joined word ends at 160 ms, and one more call on frame 1 follows it.
  std::string eleven_lo;
  for (int i = 0; i < 11; ++i) eleven_lo += "lo";
  // In the offset case, blanks of duration 4 and 1 lead to frame 5, so the word starts at 1000 + 5
  // * 80 = 1400 ms. Cases without steps expect no words and one call for each usable frame.
  const std::vector<DecodeCase> cases = {
      {"a marked piece starts a word, an unmarked one extends it", 2, 2, {{0, 1, 1.0f}, {1, 1, 0.8f}}, 0,
       {{"hello", 0, 160, 0.9f}}, {0, 1}},
      {"the first piece starts a word without the marker", 2, 2, {{1, 1}, {0, 1}}, 0,
       {{"lo", 0, 80, 1.0f}, {"hel", 80, 160, 1.0f}}, {0, 1}},
      {"offset 1000 and a token on frame 5", 6, 6, {{6, 4}, {6, 1}, {2, 1}}, 1000, {{"world", 1400, 1480, 1.0f}},
       {0, 4, 5}},
      {"unknown ids, empty pieces and <unk> are skipped", 4, 4, {{10, 1}, {3, 1}, {4, 1}, {2, 1}}, 0,
       {{"world", 240, 320, 1.0f}}, {0, 1, 2, 3}},
      {"a word left without text is dropped", 2, 2, {{5, 1}, {2, 1}}, 0, {{"world", 80, 160, 1.0f}}, {0, 1}},
      {"a bare marker starts a word the next piece fills", 2, 2, {{5, 1, 1.0f}, {1, 1, 0.8f}}, 0,
       {{"lo", 0, 160, 0.9f}}, {0, 1}},
      {"ten tokens on one frame, then the next frame", 2, 2, std::vector<JointStep>(11, JointStep(1, 0)), 0,
       {{eleven_lo, 0, 160, 1.0f}}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1}},
      {"a blank of duration 0 moves one frame", 2, 2, {{6, 0}}, 0, {}, {0, 1}},
      {"frames past the encoded length are not decoded", 5, 2, {}, 0, {}, {0, 1}},
      {"an encoded length past the frames stops at the last frame", 3, 9, {}, 0, {}, {0, 1, 2}},
      {"a negative encoded length decodes nothing", 3, -1, {}, 0, {}, {}},
      {"ties go to the later token and the longer duration", 5, 5, {JointStep(neg_inf_ties)}, 0,
       {{"world", 0, 80, 0.5f}}, {0, 3, 4}},
  };
  for (const DecodeCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new model for each case keeps the recorded calls of one case out of the next.
    ScriptedModel model;
    model.frames = c.frames;
    model.encoded_length = c.encoded_length;
    model.steps = c.steps;
    ParakeetNetworks networks = model.networks();
    // Longer than the 3200-sample minimum, so padding plays no part here.
    const std::vector<float> samples(16000, 0.0f);
    auto words = parakeet_decode(test_vocab(), networks, samples, c.offset_ms);
    ASSERT_TRUE(words.ok()) << words.error().text();
    expect_words(*words, c.words);
    // Equal words can come from different paths, so the visited frames are compared as well.
    EXPECT_EQ(frames_of(model.calls), c.call_frames);
  }
}

// The first call carries target 6, the blank, as no token came before it. The last two both carry
// target 0, which shows that the blank of the second step is not fed back.
TEST(ParakeetDecode, OnlyEmittedTokensMoveTheDecoderState) {
  ScriptedModel model;
  model.steps = {{0, 0}, {6, 3}};  // a token that stays on frame 0, then a blank that skips three frames
  ParakeetNetworks networks = model.networks();
  const std::vector<float> samples(16000, 0.0f);
  ASSERT_TRUE(parakeet_greedy_tokens(networks, 6, samples).ok());
  // States start at zero; the token's run (1) gave states 1 and -1; the blank's run (2) is ignored.
  EXPECT_EQ(model.calls, (std::vector<JointCall>{{0, 6, 0.0f, 0.0f}, {0, 0, 1.0f, -1.0f}, {3, 0, 1.0f, -1.0f}}));
}

TEST(ParakeetDecode, ShortInputIsPaddedTo3200Samples) {
  ScriptedModel model;
  ParakeetNetworks networks = model.networks();
  // The counts cover empty input, one sample below the minimum, the minimum itself and a longer
  // input that must pass unchanged.
  for (const std::size_t count : {0, 3199, 3200, 5000}) {
    ASSERT_TRUE(parakeet_greedy_tokens(networks, 6, std::vector<float>(count, 0.25f)).ok());
  }
  EXPECT_EQ(model.sample_counts, (std::vector<std::int64_t>{3200, 3200, 3200, 5000}));
}

// `change` edits a fresh model before the engine takes its networks; `error` is the full text,
// with the prefix that tells a layout error from a runtime one.
struct MalformedCase {
  const char* name;
  std::function<void(ScriptedModel&)> change;
  std::string error;
};

// Wraps the joint decoder so that one of its outputs is replaced after each run.
void replace_joint_output(ScriptedModel& model, const char* name, Tensor tensor) {
  // The current function is copied into the capture before the assignment; a reference to
  // model.joint would make the wrapper call itself. The copied function runs first, so only the
  // named output differs from a normal run.
  model.joint = [inner = model.joint, name, tensor](const test::ScriptedNetwork::Inputs& in,
                                                    test::ScriptedNetwork::Outputs& out) -> Status {
    QUILLON_TRY(inner(in, out));
    out[name] = tensor;
    return ok_status();
  };
}

void replace_encoder(ScriptedModel& model, Tensor outputs, Tensor lengths) {
  // The tensors are captured by value because the networks run long after this helper has
  // returned.
  model.encoder = [outputs, lengths](const test::ScriptedNetwork::Inputs&, test::ScriptedNetwork::Outputs& out) {
    out["outputs"] = outputs;
    out["encoded_lengths"] = lengths;
    return ok_status();
  };
}

// Networks whose outputs are not laid out as the decoder reads them fail the decode with a text and
// leave the engine usable; nothing is read past a buffer (the sanitizer build runs this).
TEST(ParakeetDecode, MalformedOutputsFailTheDecode) {
  const std::vector<MalformedCase> cases = {
      {"encoder outputs of two dimensions",
       [](ScriptedModel& m) { replace_encoder(m, floats({2, 3}, std::vector<float>(6)), int64s({1}, {3})); },
       "model: encoder outputs have the shape [2, 3], expected [1, D, T]"},
      {"encoder outputs with fewer values than their shape",
       [](ScriptedModel& m) { replace_encoder(m, floats({1, 2, 3}, std::vector<float>(4)), int64s({1}, {3})); },
       "model: encoder outputs have 4 values for the shape [1, 2, 3]"},
      {"encoder outputs with a negative dimension",
       [](ScriptedModel& m) { replace_encoder(m, floats({1, -2, 3}, {}), int64s({1}, {3})); },
       "model: encoder outputs have the shape [1, -2, 3]"},
      {"encoder outputs of integers",
       [](ScriptedModel& m) { replace_encoder(m, int64s({1, 2, 3}, std::vector<std::int64_t>(6)), int64s({1}, {3})); },
       "model: encoder outputs are not 32-bit floats"},
      {"empty encoded lengths",
       [](ScriptedModel& m) { replace_encoder(m, floats({1, 2, 3}, std::vector<float>(6)), int64s({0}, {})); },
       "model: the encoder gave no encoded length"},
      {"four joint logits", [](ScriptedModel& m) { m.steps = {JointStep(std::vector<float>(4))}; },
       "model: the joint decoder gave 4 logits, expected the token logits and 5 duration logits"},
      {"five joint logits and no token logit", [](ScriptedModel& m) { m.steps = {JointStep(std::vector<float>(5))}; },
       "model: the joint decoder gave 5 logits, expected the token logits and 5 duration logits"},
      {"a state of 640 values",
       [](ScriptedModel& m) {
         // The step emits a token because the decoder checks the states only then; after a blank
         // the bad state would go unnoticed.
         m.steps = {{0, 1}};
         // Only the second state is replaced, so the check has to go past a valid first one.
         replace_joint_output(m, "output_states_2", floats({1, 1, 640}, std::vector<float>(640)));
       },
       "model: joint decoder output_states_2 holds 640 values, expected 1280"},
      {"a state of 2000 values",
       [](ScriptedModel& m) {
         // A state that is too large must fail as well, not only one that is too short.
         m.steps = {{0, 1}};
         replace_joint_output(m, "output_states_1", floats({2000}, std::vector<float>(2000)));
       },
       "model: joint decoder output_states_1 holds 2000 values, expected 1280"},
      {"a state of integers",
       [](ScriptedModel& m) {
         // The number of values is right here, so only the element type can fail the decode.
         m.steps = {{0, 1}};
         replace_joint_output(m, "output_states_1", int64s({1280}, std::vector<std::int64_t>(1280)));
       },
       "model: joint decoder output_states_1 holds no 32-bit floats, expected 1280"},
      {"a failing preprocessor",
       [](ScriptedModel& m) {
         m.preprocessor = [](const auto&, auto&) -> Status { return make_error(std::string("Invalid input name: x")); };
       },
       "ort: Invalid input name: x"},
      {"a joint decoder failing once a token was emitted",
       [](ScriptedModel& m) {
         m.steps = {{0, 1}};
         m.joint = [inner = m.joint](const test::ScriptedNetwork::Inputs& in, test::ScriptedNetwork::Outputs& out) {
           // The first call carries the blank, 6, and passes. The second carries token 0 and
           // fails, so the tokens already emitted must be dropped in favour of the error.
           if (test::values_of<std::int32_t>(in.at("targets")).at(0) != 6) {
             // Written as a Status so that both return statements of the lambda, which names no
             // return type, agree.
             return Status(make_error(std::string("Non-zero status code")));
           }
           return inner(in, out);
         };
       },
       "ort: Non-zero status code"},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedModel model;
    c.change(model);
    ParakeetEngine engine(test_vocab(), model.networks());
    const std::vector<float> samples(8000, 0.1f);
    const auto words = engine.transcribe(samples, std::nullopt, 0);
    ASSERT_FALSE(words.ok());
    EXPECT_EQ(words.error(), c.error);
    // The lock was released: live text decodes (and fails the same way) instead of answering "".
    const auto text = engine.transcribe_text(samples, std::nullopt);
    ASSERT_FALSE(text.ok());
    EXPECT_EQ(text.error(), c.error);
  }
}

TEST(ParakeetDecode, ANewWordLeavesEveryLeadingWhiteSpaceOut) {
  // No-break space, ideographic space, em space, and a piece of white space alone.
  const ParakeetVocab vocab{{" \u00A0caf\u00E9", "\u3000hi", " \u2003", "s"}, 9};
  // Piece 1 opens the first word without an ASCII space, piece 0 opens the second, and "s" on
  // frame 2 extends that one to 240 ms. The last token opens a word of white space alone, which is
  // dropped.
  const std::vector<ParakeetToken> tokens = {{1, 0, 1.0f}, {0, 1, 1.0f}, {3, 2, 1.0f}, {2, 3, 1.0f}};
  expect_words(parakeet_words(vocab, tokens, 0), {{"hi", 0, 80, 1.0f}, {"caf\u00E9s", 80, 240, 1.0f}});
}

TEST(ParakeetDecode, LiveTextNeedsALetterOrANumber) {
  // The joined text is tested as a whole, so a comma stays when a digit follows in another word,
  // while a comma and a dash alone give "".
  const struct {
    std::vector<JointStep> steps;
    std::string text;
  } cases[] = {
      {{{0, 1}, {1, 1}, {2, 1}}, "hello world"},
      {{{8, 1}}, "\u0663"},
      {{{7, 1}, {8, 1}}, ", \u0663"},
      {{{7, 1}, {9, 1}}, ""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ScriptedModel model;
    model.steps = c.steps;
    ParakeetEngine engine(test_vocab(), model.networks());
    const auto text = engine.transcribe_text(std::vector<float>(8000, 0.0f), std::nullopt);
    // Text with nothing to show is a success with an empty string, not an error.
    ASSERT_TRUE(text.ok()) << text.error();
    EXPECT_EQ(*text, c.text);
  }
}

}  // namespace
}  // namespace quillon
