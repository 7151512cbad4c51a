// The decoder over a scripted decode result: word assembly, text joining and every failure text.
#include "whisper/whisper_decoder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "whisper/decode_backend.h"

namespace quillon {
namespace {

using ::testing::HasSubstr;

// The defaults let a special token be written with its text alone, since word assembly skips it
// before asking for its times.
struct Token {
  std::optional<std::string> text;  // none: whisper.cpp handed out a null pointer
  float p = 1.0f;
  std::int64_t t0 = 0;
  std::int64_t t1 = 0;
};

// The two members are independent: `text` feeds transcribe_text and `tokens` feed transcribe, so a
// case can leave one blank or make each path fail differently.
struct Segment {
  std::optional<std::string> text;
  std::vector<Token> tokens;
};

// A decode result as a test writes it; remembers what it was asked to run.
class ScriptedBackend final : public DecodeBackend {
 public:
  // `throw_on_run` is borrowed, not owned. A test can flip the flag after the backend has moved
  // into the decoder, and the flag must outlive the backend's last run.
  ScriptedBackend(int code, std::vector<Segment> segments, bool* throw_on_run = nullptr)
      : code_(code), segments_(std::move(segments)), throw_on_run_(throw_on_run) {}

  // Request and samples are ignored, so every run of one backend gives the same result. The throw
  // stands for a failure by exception while the decoder holds its lock.
  int run(const DecodeRequest&, std::span<const float>) override {
    if (throw_on_run_ != nullptr && *throw_on_run_) throw std::runtime_error("backend failed");
    return code_;
  }
  int segment_count() override { return static_cast<int>(segments_.size()); }
  // at() throws on an index out of range, so a decoder that asked for a segment beyond the count
  // would fail the test instead of reading stray memory.
  const char* segment_text(int s) override { return c_text(segments_.at(s).text); }
  int token_count(int s) override { return static_cast<int>(segments_.at(s).tokens.size()); }
  const char* token_text(int s, int t) override { return c_text(segments_.at(s).tokens.at(t).text); }
  WhisperTokenData token_data(int s, int t) override {
    const Token& token = segments_.at(s).tokens.at(t);
    return WhisperTokenData{token.p, token.t0, token.t1};
  }

 private:
  // The pointer stays valid because the segments never change after construction. A missing text
  // becomes the null pointer that the decoder must report.
  static const char* c_text(const std::optional<std::string>& text) { return text ? text->c_str() : nullptr; }

  int code_;
  std::vector<Segment> segments_;
  bool* throw_on_run_;
};

// The thread count only travels into the request, which the scripted backend ignores, so 2 has no
// effect on results.
WhisperDecoder scripted(std::vector<Segment> segments, int code = 0) {
  return WhisperDecoder(std::make_unique<ScriptedBackend>(code, std::move(segments)), 2);
}

// Exactly kShortestDecode samples, so the decoder passes them on without making a padded copy.
const std::vector<float> kSecond(16000, 0.0f);

// Token times are in hundredths of a second and expected words in milliseconds after the offset.
// In the first case "," glues to " world": the end becomes 5000 + 95 * 10 = 5950 and the
// confidence (0.6 + 0.4) / 2 = 0.5.
TEST(WhisperWords, AssembledFromTokens) {
  struct Case {
    const char* name;
    std::vector<Segment> segments;
    std::vector<SttWord> words;  // at offset 5000
  };
  const Case cases[] = {
      {"a segment's first token opens a word even without a space; spaced tokens open, others glue",
       {{"", {{"Hello", 0.8f, 0, 40}, {" world", 0.6f, 40, 90}, {",", 0.4f, 90, 95}}},
        {"", {{"again", 0.9f, 100, 150}}}},
       {{"Hello", 5000, 5400, 0.8f}, {"world,", 5400, 5950, 0.5f}, {"again", 6000, 6500, 0.9f}}},
      {"glued tokens keep a running pairwise mean of their probabilities",
       {{"", {{" wo", 0.9f, 10, 20}, {"nder", 0.5f, 20, 30}}}, {"", {{" wo", 0.9f, 10, 20}, {"nder", 0.5f, 20, 30}, {"ful", 0.3f, 30, 40}}}},
       {{"wonder", 5100, 5300, 0.7f}, {"wonderful", 5100, 5400, 0.5f}}},
      {"an unknown start or end is the offset itself",
       {{"", {{" first", 0.5f, -1, -1}, {" next", 0.5f, 120, 130}}}},
       {{"first", 5000, 5000, 0.5f}, {"next", 6200, 6300, 0.5f}}},
      {"special and timestamp tokens are skipped and neither open nor end a word",
       {{"", {{"[_BEG_]", 0.1f, 0, 0}, {"<|en|>", 0.1f}, {"ok", 1.0f, 0, 10}, {"[_TT_12]", 0.1f}, {"ay", 0.5f, 10, 20},
              {"<|endoftext|>", 0.1f}}}},
       {{"okay", 5000, 5200, 0.75f}}},
      {"one-byte brackets are text",
       {{"", {{" [", 1.0f, 0, 1}, {"<", 1.0f, 1, 2}}}},
       {{"[<", 5000, 5020, 1.0f}}},
      {"leading white space of any kind is removed; a word of white space is dropped",
       {{"", {{" \u00a0\u2003so", 1.0f, 0, 5}, {" ", 1.0f, 5, 6}, {" \t", 1.0f, 6, 7}, {" on", 1.0f, 7, 8}}}},
       {{"so", 5000, 5050, 1.0f}, {"on", 5070, 5080, 1.0f}}},
      {"a word opened empty still takes glued text",
       {{"", {{" ", 0.2f, 0, 5}, {"x", 0.6f, 5, 9}}}},
       {{"x", 5000, 5090, 0.4f}}},
      {"repetition loops collapse to their first copy",
       {{"", {{" go", 0.9f, 0, 10}, {" go", 0.8f, 10, 20}, {" go", 0.7f, 20, 30}, {" home", 0.6f, 30, 40}}}},
       {{"go", 5000, 5100, 0.9f}, {"home", 5300, 5400, 0.6f}}},
      {"nothing recognised is an empty list", {{"", {{"<|endoftext|>", 1.0f}}}, {}}, {}},
  };
  for (const Case& c : cases) {
    // A new decoder for each case, since the script is fixed when the backend is built.
    WhisperDecoder decoder = scripted(c.segments);
    const Result<std::vector<SttWord>> words = decoder.transcribe(kSecond, std::nullopt, 5000);
    // ASSERT rather than EXPECT, because the next line dereferences the result, which holds no
    // words after a failure.
    ASSERT_TRUE(words) << c.name << ": " << words.error();
    EXPECT_EQ(*words, c.words) << c.name;
  }
}

// The first case trims to "Hello there." and "General", adds a space after each and trims the
// whole again. An empty segment before "7" leaves only a leading space, which that last trim
// removes.
TEST(WhisperText, JoinsTrimmedSegmentsAndNeedsALetterOrDigit) {
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"  Hello there. ", " General\u3000"}, "Hello there. General"},
      {{"..."}, ""},
      {{" ?! ", " \u2014 "}, ""},
      {{"\u0661\u0662"}, "\u0661\u0662"},  // Arabic-Indic digits are numbers
      {{"", "7"}, "7"},
      {{}, ""},
  };
  for (const auto& [texts, expected] : cases) {
    std::vector<Segment> segments;
    // No tokens are needed, because transcribe_text reads only the segments' own text.
    for (const std::string& text : texts) segments.push_back(Segment{text, {}});
    WhisperDecoder decoder = scripted(segments);
    const Result<std::string> text = decoder.transcribe_text(kSecond, std::nullopt);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, expected);
  }
}

// A non-zero code fails before any segment is read, so those cases need none. The cases with code
// 0 run well and fail while their text is read, except the last, whose prompt is refused before
// the backend runs.
TEST(WhisperFailures, EveryDescriptionAfterTheAreaPrefix) {
  struct Case {
    int code;
    std::vector<Segment> segments;
    std::optional<std::string> prompt;
    // Two expectations, because the paths read different strings: with token "\xff" and segment
    // "x\xe2\x82y", transcribe reports index 0, length 1 and transcribe_text index 1, length 2.
    std::string words_error;  // of transcribe
    std::string text_error;   // of transcribe_text
  };
  const std::string generic = "whisper: Generic whisper error. Varies depending on the function. Error code: ";
  // Indexes count bytes within the one string that is bad, not across the result: after a good "
  // fine", the token "ab\xc3" still reports 2. A surrogate has length 1 because its second byte
  // can never follow \xed, while the cut-off emoji counts all three bytes present. The prompt is
  // given with its length, as a plain literal would end at the NUL.
  const Case cases[] = {
      {-1, {}, std::nullopt, "whisper: Failed to calculate the spectrogram for some reason.",
       "whisper: Failed to calculate the spectrogram for some reason."},
      {7, {}, std::nullopt, "whisper: Failed to run the encoder.", "whisper: Failed to run the encoder."},
      {8, {}, std::nullopt, "whisper: Failed to run the decoder.", "whisper: Failed to run the decoder."},
      {-7, {}, std::nullopt, generic + "-7", generic + "-7"},
      {3, {}, std::nullopt, generic + "3", generic + "3"},
      {0, {{std::nullopt, {{std::nullopt}}}}, std::nullopt, "whisper: Whisper returned a null pointer.",
       "whisper: Whisper returned a null pointer."},
      {0, {{"ab\xc3", {{" fine", 0.5f}, {"ab\xc3"}}}}, std::nullopt,
       "whisper: Invalid UTF-8 detected in a string from Whisper. Index: 2, Length: 1.",
       "whisper: Invalid UTF-8 detected in a string from Whisper. Index: 2, Length: 1."},
      {0, {{"x\xe2\x82y", {{"\xff"}}}}, std::nullopt,
       "whisper: Invalid UTF-8 detected in a string from Whisper. Index: 0, Length: 1.",
       "whisper: Invalid UTF-8 detected in a string from Whisper. Index: 1, Length: 2."},
      {0, {{"\xed\xa0\x80", {{"ok\xf0\x9f\x98"}}}}, std::nullopt,  // a surrogate; a cut-off emoji
       "whisper: Invalid UTF-8 detected in a string from Whisper. Index: 2, Length: 3.",
       "whisper: Invalid UTF-8 detected in a string from Whisper. Index: 0, Length: 1."},
      {0, {}, std::string("Um,\0 uh", 7), "whisper: A null byte was detected in a user-provided string. Index: 3",
       "whisper: A null byte was detected in a user-provided string. Index: 3"},
  };
  for (const Case& c : cases) {
    // Both calls share one decoder on purpose: a failure that is returned, not thrown, must
    // release the lock unpoisoned, or the second call would answer empty text instead of its
    // error.
    WhisperDecoder decoder = scripted(c.segments, c.code);
    const Result<std::vector<SttWord>> words = decoder.transcribe(kSecond, c.prompt, 0);
    ASSERT_FALSE(words) << c.words_error;
    EXPECT_EQ(words.error(), c.words_error);
    const Result<std::string> text = decoder.transcribe_text(kSecond, c.prompt);
    ASSERT_FALSE(text) << c.text_error;
    EXPECT_EQ(text.error(), c.text_error);
  }
}

// 8, 6 and 64 reach the upper bound, 4, 3 and 1 end at the lower one, and only 5 gives a value
// strictly between, 3. An unknown count gives 4.
TEST(WhisperDecoderThreads, TwoLeftToTheProgramBetweenTwoAndFour) {
  const std::pair<std::optional<long>, int> cases[] = {
      {8, 4}, {4, 2}, {3, 2}, {1, 2}, {6, 4}, {5, 3}, {64, 4}, {std::nullopt, 4},
  };
  for (const auto& [processors, threads] : cases) {
    EXPECT_EQ(decode_thread_count(processors), threads) << processors.value_or(-1);
  }
}

TEST(WhisperDecoder, AnswersTheLocalEnginesConstants) {
  // No segments are scripted, because none of these calls decodes anything.
  WhisperDecoder decoder = scripted({});
  EXPECT_TRUE(decoder.is_local());
  EXPECT_EQ(decoder.take_fallback_notice(), std::nullopt);
  decoder.probe();
}

// A decode that fails by an exception poisons the lock: text answers empty, a full decode stops the
// program with the lock's name.
TEST(WhisperDecoderDeathTest, APoisonedLockStopsOnlyTheFullDecode) {
  bool throw_on_run = true;
  WhisperDecoder decoder(std::make_unique<ScriptedBackend>(0, std::vector<Segment>{}, &throw_on_run), 2);
  // The exception passes through transcribe while its guard is alive; that unwinding is what
  // poisons the lock.
  EXPECT_THROW((void)decoder.transcribe(kSecond, std::nullopt, 0), std::runtime_error);
  // The backend would succeed from here on, so what the next two calls do can come only from the
  // poisoned lock.
  throw_on_run = false;
  const Result<std::string> text = decoder.transcribe_text(kSecond, std::nullopt);
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "");
  // The statement runs in a child process, which must exit with code 101 and write the lock's name
  // to stderr; the test process itself goes on.
  EXPECT_EXIT((void)decoder.transcribe(kSecond, std::nullopt, 0), ::testing::ExitedWithCode(101),
              HasSubstr("decoder state lock"));
}

}  // namespace
}  // namespace quillon
