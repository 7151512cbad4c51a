/*
 * Checks each stage of the document on its own: the list of variables, the full state, the choice
 * between full and append, and the JSON text. The variable tests build a view by hand, while the
 * full-state tests drive a real Engine, so they also depend on how it folds typed text and
 * commands. The mode tests feed hand-made states and memories to choose_publication_mode and check
 * both what would be sent and what is remembered.
 */
#include "publishing/doc_state.h"

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace quillon {
namespace {

TextPiece word(std::uint64_t seq, std::string prefix, std::string text) {
  return TextPiece{Provenance::word(seq), std::move(prefix), std::move(text)};
}

// Leaves the rest of the view at its defaults, which is enough here because list_session_variables
// reads nothing but the variables.
DocView view_with(std::map<std::string, VarEntry> variables) {
  DocView view;
  view.variables = std::move(variables);
  return view;
}

VarEntry value(std::string text) { return VarEntry{VarEntry::Value{std::move(text)}}; }

TEST(ListSessionVariables, ValuePreviewKeepsNineWords) {
  struct Case {
    std::string text;
    std::string preview;
  };
  // Nine words sit exactly on the limit and get no ellipsis; the tenth word brings it, even when
  // only a no-break space separates it from the ninth.
  const std::vector<Case> cases = {
      {"", ""},
      {" \t\n", ""},
      {"one two three four five six seven eight nine", "one two three four five six seven eight nine"},
      {"one two three four five six seven eight nine ten", "one two three four five six seven eight nine \u2026"},
      // Any Unicode white space separates words, runs of it count once.
      {"  a\u00a0\u00a0b\u3000c\td\n\ne\u2028f g h i", "a b c d e f g h i"},
      {"a b c d e f g h i\u00a0j", "a b c d e f g h i \u2026"},
  };
  for (const Case& c : cases) {
    const auto variables = list_session_variables(view_with({{"v", value(c.text)}}));
    ASSERT_EQ(variables.size(), 1u);
    // Comparing the whole struct also checks that a value gets no position.
    EXPECT_EQ(variables[0], (DocVariable{"v", "value", std::nullopt, std::nullopt, c.preview})) << c.text;
  }
}

TEST(ListSessionVariables, KindsPositionsAndOrder) {
  // A single word of 300 characters: the program of a derived variable is shown whole after "= ",
  // without the shortening that values get.
  const std::string long_program(300, 'x');
  // The open region carries an end of 99 and the empty one the positions 4 and 3. None of these
  // numbers may appear in the result.
  const DocView view = view_with({
      {"b", VarEntry{VarEntry::Point{40}}},
      {"a", VarEntry{VarEntry::Point{7}}},
      {"c", value("short")},
      {"d", VarEntry{VarEntry::Derived{long_program, {}, std::nullopt}}},
      {"open", VarEntry{VarEntry::Region{false, 40, 99, false}}},
      {"shut", VarEntry{VarEntry::Region{true, 3, 5, false}}},
      {"none", VarEntry{VarEntry::Region{true, 4, 3, true}}},
      {"B", value("")},
  });
  const std::vector<DocVariable> expected = {
      {"shut", "region", 3, 5, ""},
      {"a", "point", 7, std::nullopt, ""},
      // Same position: name order.
      {"b", "point", 40, std::nullopt, ""},
      {"open", "region", 40, std::nullopt, ""},
      // Without a position: after the others, in (byte) name order.
      {"B", "value", std::nullopt, std::nullopt, ""},
      {"c", "value", std::nullopt, std::nullopt, "short"},
      {"d", "derived", std::nullopt, std::nullopt, "= " + long_program},
      // Closed before any word: it covers nothing, so it has no position.
      {"none", "region", std::nullopt, std::nullopt, ""},
  };
  EXPECT_EQ(list_session_variables(view), expected);
}

// Thirty entries with many ties: an unstable sort often leaves short lists in order by luck, so
// the small case above would not reliably expose one.
TEST(ListSessionVariables, LongListsKeepTheSameOrder) {
  std::map<std::string, VarEntry> variables;
  for (int i = 0; i < 30; ++i) {
    const std::string name = std::string(1, static_cast<char>('a' + i % 26)) + std::to_string(i);
    // Every third entry is a value, which gives 10 without a position; the other 20 are points
    // that share the positions 0 to 3. The number in each name keeps it unique where the letters
    // repeat, as in a0 and a26.
    variables.emplace(name, i % 3 == 0 ? value("v") : VarEntry{VarEntry::Point{static_cast<std::uint64_t>(i % 4)}});
  }
  const auto listed = list_session_variables(view_with(variables));
  ASSERT_EQ(listed.size(), 30u);
  for (std::size_t i = 1; i < listed.size(); ++i) {
    const DocVariable& a = listed[i - 1];
    const DocVariable& b = listed[i];
    if (a.at_tok && b.at_tok) {
      EXPECT_TRUE(*a.at_tok < *b.at_tok || (*a.at_tok == *b.at_tok && a.name < b.name)) << a.name << " " << b.name;
    } else {
      // Here at least one of the two has no position. Either the earlier one has a position, or
      // both lack one and their names ascend; a positioned entry after one without fails.
      EXPECT_TRUE(a.at_tok || (!b.at_tok && a.name < b.name)) << a.name << " " << b.name;
    }
  }
}

TEST(FullDocState, DocumentOfAnEngine) {
  Engine engine;
  engine.push_typed_text("one two three four five six seven eight nine ten eleven twelve");
  // Twelve words come before this command, so the marker gets position 12. The two words pushed
  // after it put the second marker at 14.
  engine.run_command("mark intro");
  engine.push_typed_text("thirteen");
  // Words of a failed command attempt stay in the raw transcript like any token.
  engine.push_token("quill", engine.clock_ms + 100, engine.clock_ms + 400, engine.utterance_counter);
  engine.tokens.back().kind = TokenKind::FlushedWake;
  engine.run_command("mark aside");
  const auto view = engine.folded();

  const DocState state = full_doc_state(*view, engine.tokens, "s-9", true);
  EXPECT_EQ(state.mode, "full");
  EXPECT_EQ(state.from, 0u);
  EXPECT_EQ(state.session_id, "s-9");
  EXPECT_TRUE(state.listening);
  // Compared with a fresh rendering of the same runs, so this test does not fix how pieces are
  // split or spaced.
  EXPECT_EQ(state.pieces, render_pieces(view->runs));
  EXPECT_EQ(state.raw, "one two three four five six seven eight nine ten eleven twelve thirteen quill");
  EXPECT_EQ(state.words, view->tokens.size());
  // Twelve words, then "thirteen" and "quill": the flushed wake word counts as well, and the words
  // of the mark commands do not.
  EXPECT_EQ(state.words, 14u);
  // A marker is listed twice: as a marker and as a point variable.
  EXPECT_EQ(state.markers, (std::vector<DocMarker>{{"aside", 14}, {"intro", 12}}));
  // The markers above are in name order, but variables are sorted by position, so here intro at 12
  // comes before aside at 14.
  EXPECT_EQ(state.variables, (std::vector<DocVariable>{{"intro", "point", 12, std::nullopt, ""},
                                                       {"aside", "point", 14, std::nullopt, ""}}));
}

TEST(FullDocState, RegionClosedBeforeAnyWordCoversNothing) {
  Engine engine;
  engine.push_typed_text("one");
  engine.run_command("begin intro");
  // No word was typed since the region began, which makes it an empty one. The words typed
  // afterwards must not give it a position.
  engine.run_command("close region");
  engine.push_typed_text("two three");
  const Result<std::string> json = write_doc_state_json(full_doc_state(*engine.folded(), engine.tokens, "s-1", false));
  ASSERT_TRUE(json.ok());
  // "preview" directly after "kind" shows that neither at_tok nor end_tok was written.
  EXPECT_NE(json->find(R"("variables":[{"name":"intro","kind":"region","preview":""}])"), std::string::npos) << *json;
}

TEST(ChoosePublicationMode, AppendsOnlyWhenTheDocumentGrew) {
  const std::vector<TextPiece> two = {word(0, "", "Hello"), word(1, " ", "world")};
  const std::vector<TextPiece> three = {word(0, "", "Hello"), word(1, " ", "world"), word(2, " ", "again")};
  struct Case {
    std::string name;
    LastDoc last;
    std::string session_id;
    std::vector<TextPiece> pieces;
    std::string raw;
    std::string mode;
    std::uint64_t from;
    std::vector<TextPiece> sent_pieces;
    std::string sent_raw;
  };
  // The number in each memory is the raw length in bytes: 11 for "Hello world", 17 for "Hello
  // world again", and 20 to exceed the new text. In the row with 12, "é" occupies bytes 11 and 12,
  // so the cut would fall on its second byte. When only the raw text grew, the append carries no
  // pieces and still starts at 2, the count already sent.
  const std::vector<Case> cases = {
      {"first publication", {}, "s-1", two, "Hello world", "full", 0, two, "Hello world"},
      {"nothing changed", {"s-1", two, 11}, "s-1", two, "Hello world", "full", 0, two, "Hello world"},
      {"new piece", {"s-1", two, 11}, "s-1", three, "Hello world again", "append", 2, {three[2]}, " again"},
      {"only raw grew", {"s-1", two, 11}, "s-1", two, "Hello world um", "append", 2, {}, " um"},
      {"earlier piece changed",
       {"s-1", two, 11},
       "s-1",
       {word(0, "", "Hello"), word(1, " ", "World"), word(2, " ", "again")},
       "Hello world again",
       "full",
       0,
       {word(0, "", "Hello"), word(1, " ", "World"), word(2, " ", "again")},
       "Hello world again"},
      {"provenance moved to an event",
       {"s-1", two, 11},
       "s-1",
       {word(0, "", "Hello"), TextPiece{Provenance::event(1), " ", "world"}, word(2, " ", "again")},
       "Hello world again",
       "full",
       0,
       {word(0, "", "Hello"), TextPiece{Provenance::event(1), " ", "world"}, word(2, " ", "again")},
       "Hello world again"},
      {"fewer pieces", {"s-1", three, 17}, "s-1", two, "Hello world again", "full", 0, two, "Hello world again"},
      {"raw shorter", {"s-1", two, 20}, "s-1", three, "Hello world again", "full", 0, three, "Hello world again"},
      {"another session", {"s-1", two, 11}, "s-2", three, "Hello world again", "full", 0, three, "Hello world again"},
      // The old length would cut "é" (two bytes) in half.
      {"cut inside a character", {"s-1", two, 12}, "s-1", three, "Hello world\u00e9 x", "full", 0, three,
       "Hello world\u00e9 x"},
      {"multibyte tail", {"s-1", two, 11}, "s-1", three, "Hello world \u00e9t\u00e9", "append", 2, {three[2]},
       " \u00e9t\u00e9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DocState state;
    state.session_id = c.session_id;
    state.pieces = c.pieces;
    state.raw = c.raw;
    // Set to a value unrelated to the pieces, to show below that the function leaves the count
    // alone in both modes.
    state.words = 3;
    // A copy, because the call overwrites the memory and the cases are const.
    LastDoc last = c.last;
    choose_publication_mode(state, last);
    EXPECT_EQ(state.mode, c.mode);
    EXPECT_EQ(state.from, c.from);
    EXPECT_EQ(state.pieces, c.sent_pieces);
    EXPECT_EQ(state.raw, c.sent_raw);
    EXPECT_EQ(state.words, 3u);
    // The memory always holds the whole publication.
    EXPECT_EQ(last.session_id, c.session_id);
    EXPECT_EQ(last.pieces, c.pieces);
    EXPECT_EQ(last.raw_len, c.raw.size());
  }
}

TEST(WriteDocStateJson, KeysInOrderAndAbsentPositionsLeftOut) {
  DocState state;
  // The writer copies the fields as they are and does not check them against each other, so an
  // append state can be put together by hand.
  state.mode = "append";
  state.from = 2;
  // One piece from a token and one from an event, since provenance is written under a different
  // key for each. The quotes, line breaks and tab must come out escaped.
  state.pieces = {word(2, " ", "say \"hi\""), TextPiece{Provenance::event(5), "\n\n", "Done"}};
  state.raw = " say \"hi\"\tnow";
  state.listening = true;
  state.words = 4;
  state.markers = {{"intro", 12}};
  // Covers every pattern of positions: a point with a start only, a closed region with both, an
  // open region without an end, and a value with neither.
  state.variables = {{"intro", "point", 12, std::nullopt, ""},
                     {"box", "region", 3, 5, ""},
                     {"open", "region", 7, std::nullopt, ""},
                     {"v", "value", std::nullopt, std::nullopt, "a b \u2026"}};
  state.session_id = "s-1700000000";
  const Result<std::string> json = write_doc_state_json(state);
  ASSERT_TRUE(json.ok());
  // Compares the text itself, so a different key order or added white space fails even where the
  // JSON would mean the same.
  EXPECT_EQ(*json,
            R"({"mode":"append","from":2,"pieces":[{"prefix":" ","text":"say \"hi\"","provenance":{"tok":{"seq":2}}},)"
            R"({"prefix":"\n\n","text":"Done","provenance":{"event":{"seq":5}}}],"raw":" say \"hi\"\tnow",)"
            R"("listening":true,"words":4,"markers":[{"name":"intro","at_tok":12}],)"
            R"("variables":[{"name":"intro","kind":"point","at_tok":12,"preview":""},)"
            R"({"name":"box","kind":"region","at_tok":3,"end_tok":5,"preview":""},)"
            R"({"name":"open","kind":"region","at_tok":7,"preview":""},)"
            R"({"name":"v","kind":"value","preview":"a b )"
            "\u2026"
            R"("}],"session_id":"s-1700000000"})");

  // A default state still writes every top-level key, with empty arrays and strings: only the
  // optional positions of a variable can be missing.
  EXPECT_EQ(*write_doc_state_json(DocState{}),
            R"({"mode":"full","from":0,"pieces":[],"raw":"","listening":false,"words":0,"markers":[],)"
            R"("variables":[],"session_id":""})");
}

}  // namespace
}  // namespace quillon
