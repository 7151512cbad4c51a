/*
 * Turns short typed or spoken lines into words with pauses, runs them through parse_segments and
 * compares the printed result with an expected string. The string holds the kind of each segment
 * and its range, so a case fails when a command is read wrongly or is cut at the wrong word.
 * Pauses written into a line are chosen to fall on one side or the other of the thresholds in
 * PauseRules.
 */
#include "grammar/segments.h"

#include <gtest/gtest.h>

#include "core_testing/test_words.h"
#include "model/words.h"

namespace quillon {
namespace {

using testing_support::words;

// "text[0,2) statement[2,5)" with the statement's diagnostic form for statements.
std::string layout(const std::vector<ParsedSegment>& segments) {
  std::string out;
  for (const ParsedSegment& s : segments) {
    if (!out.empty()) out += ' ';
    const std::string range = "[" + std::to_string(s.start) + "," + std::to_string(s.end) + ")";
    std::visit(
        [&](const auto& v) {
          using V = std::decay_t<decltype(v)>;
          // Statement is the one alternative not named here, so it reaches the last branch and
          // debug_text. The kind of a ParseError is left out, so an expected "error" does not tell
          // a reserved name from a collision.
          if constexpr (std::is_same_v<V, ParsedSegment::Text>) out += "text" + range;
          else if constexpr (std::is_same_v<V, ParsedSegment::NotCommand>) out += "not" + range;
          else if constexpr (std::is_same_v<V, ParsedSegment::Aborted>) out += "aborted" + range;
          else if constexpr (std::is_same_v<V, ParseError>) out += "error" + range;
          else out += debug_text(v) + range;
        },
        s.value);
  }
  return out;
}

// Segments of a typed or spoken line; spoken words are 120 ms apart unless the line says otherwise.
std::string segment(ParseInput input, std::string_view line, bool strict = false, bool verbatim_open = false) {
  const bool spoken = input == ParseInput::RecognisedWords;
  ParserContext context = spoken ? testing_support::spoken_context(strict) : testing_support::typed_context();
  context.verbatim_open = verbatim_open;
  // Glued command words are split first, so ranges count the words after the split: "quillundo"
  // becomes two words and its undo covers [0,2).
  return layout(parse_segments(context, split_glued_wake_words(context, words(line, spoken ? 120 : 0))));
}

TEST(SegmentsTest, TypedAndSpokenCommands) {
  constexpr auto kTyped = ParseInput::TypedCommand;
  constexpr auto kSpoken = ParseInput::RecognisedWords;
  struct Case { ParseInput input; const char* line; bool strict; std::string expected; };
  const std::string undo = "Control(Undo { count: 1 })";
  // With 650 ms after "quill", the close pause of 600 is exceeded but the utterance gap of 700 is
  // not, so "undo" is text in the same chunk. Under the strict rule, 100 ms before "quill" is
  // below 250 and hides it, 300 is enough, and 700 starts a new chunk, whose first word needs no
  // pause.
  for (const Case& c : {
           Case{kTyped, "", false, ""},
           Case{kTyped, "quill trim fillers then capitalize", false,
                "Invocation(Invocation { chain: [Call { func: \"trim_fillers\", args: {} }, Call { func: \"capitalize\", "
                "args: {\"style\": Enum(\"sentences\")} }], scope: None, selector: None })[0,5)"},
           Case{kTyped, "quill trim fillers then capitalize and more", false, "not[0,7)"},
           Case{kTyped, "hello quill undo", false, "text[0,1) " + undo + "[1,3)"},
           Case{kSpoken, "hello quill undo", false, "text[0,1) " + undo + "[1,3)"},
           Case{kSpoken, "quill ~650 undo", false, "not[0,1) text[1,2)"},
           Case{kSpoken, "hello quill", false, "text[0,1) not[1,2)"},
           Case{kSpoken, "hello ~100 quill undo", true, "text[0,3)"},
           Case{kSpoken, "hello ~700 quill undo", true, undo.empty() ? "" : "text[0,1) " + undo + "[1,3)"},
           Case{kSpoken, "hello ~300 quill undo", true, "text[0,1) " + undo + "[1,3)"},
           Case{kSpoken, "quil ~150 l undo", false, undo + "[0,3)"},
           Case{kSpoken, "quil ~250 l undo", false, "text[0,3)"},
           Case{kSpoken, "quill undo cancel", false, "aborted[0,3)"},
           Case{kSpoken, "quill define bold as polish", false, "error[0,5)"},
           Case{kSpoken, "quill do ~900 make it", false, "Intent { text: \"\" }[0,2) text[2,4)"},
           Case{kSpoken, "quillundo", false, undo + "[0,2)"},
           Case{kSpoken, "hello ~800 world", false, "text[0,1) text[1,2)"},
       }) {
    EXPECT_EQ(segment(c.input, c.line, c.strict), c.expected) << c.line;
  }
}

TEST(SegmentsTest, SpokenCommandBudget) {
  // "do" takes the whole chunk, whatever the budget.
  std::string request = "quill do";
  std::string text;
  for (int i = 0; i < 12; ++i) {
    request += " ~650 w" + std::to_string(i);
    text += (text.empty() ? "w" : " w") + std::to_string(i);
  }
  // The twelve words cost 650 + 300 = 950 ms each, 11400 in all, and are still kept. Their pauses
  // must stay below the 700 ms utterance gap, or the chunk would end right after "do".
  EXPECT_EQ(segment(ParseInput::RecognisedWords, request), "Intent { text: \"" + text + "\" }[0,14)");

  // Thirteen words after the command word at 300 ms pauses cost 600 ms each: the budget of 8000 ms
  // takes thirteen, so a fourteenth becomes text of the same chunk.
  std::string line = "quill rewrite";
  for (int i = 0; i < 13; ++i) line += " ~300 w" + std::to_string(i);
  // "rewrite" costs 120 + 300 = 420 ms, and w0 to w11 bring the sum to 420 + 12 * 600 = 7620.
  // Adding w12 would make 8220, so the command ends before index 14.
  EXPECT_EQ(segment(ParseInput::RecognisedWords, line),
            "Invocation(Invocation { chain: [Call { func: \"rewrite\", args: {\"instruction\": Phrase(\"w0 w1 w2 w3 w4 "
            "w5 w6 w7 w8 w9 w10 w11\")} }], scope: None, selector: None })[0,14) text[14,15)");
}

TEST(SegmentsTest, VerbatimCodeAndLiteralBlocks) {
  constexpr auto kSpoken = ParseInput::RecognisedWords;
  EXPECT_EQ(segment(kSpoken, "x quill close verbatim", false, true), "text[0,1) Block(CloseVerbatim)[1,4)");
  EXPECT_EQ(segment(kSpoken, "quill undo", false, true), "text[0,2)");
  // The close must be the last two words of its chunk; "now" makes three, so the whole line stays
  // text.
  EXPECT_EQ(segment(kSpoken, "quill close verbatim now", false, true), "text[0,4)");
  // After the close, the rest of the input (a new chunk) parses normally again.
  EXPECT_EQ(segment(kSpoken, "quill close verbatim ~900 quill undo", false, true),
            "Block(CloseVerbatim)[0,3) Control(Undo { count: 1 })[3,5)");

  // The segment helper can only open a verbatim block, so these cases build their own context. The
  // three parses share it and each parsed statement goes through after_statement, so literal_on is
  // set again before every parse.
  ParserContext context = testing_support::spoken_context(false);
  context.literal_on = true;
  EXPECT_EQ(layout(parse_segments(context, words("quill close", 120))), "Block(Close { all: false })[0,2)");
  context.literal_on = true;
  EXPECT_EQ(layout(parse_segments(context, words("a ~300 quill end literal", 120))),
            "text[0,1) Invocation(Invocation { chain: [Call { func: \"end_literal\", args: {} }], scope: None, "
            "selector: None })[1,4)");
  context.literal_on = true;
  EXPECT_EQ(layout(parse_segments(context, words("quill undo", 120))), "text[0,2)");
}

}  // namespace
}  // namespace quillon
