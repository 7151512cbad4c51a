/*
 * Tests the parser's pieces, from number words through scopes, selectors and call chains to the
 * context that follows parsed statements. Most parse tests turn a line into words, run one parse
 * function over a WordCursor and compare a text rendering of the result. Many also check how many
 * words remain, because a correct result with the wrong cursor position would mislead whatever
 * parses next. The last two tests work on ParserContext directly, and their steps build on one
 * another, so their order matters.
 */
#include <gtest/gtest.h>

#include "grammar/calls.h"
#include "grammar/parser_context.h"
#include "grammar/word_cursor.h"
#include "core_testing/test_words.h"
#include "model/words.h"

namespace quillon {
namespace {

using testing_support::spoken_context;
using testing_support::typed_context;
using testing_support::words;

// Variables of the document the parse runs over, all of them values.
std::map<std::string, VarEntry> variables(std::initializer_list<const char*> names) {
  // Keys live in a map, so the order in which a test lists the names has no effect and a repeated
  // name is entered once.
  std::map<std::string, VarEntry> out;
  for (const char* name : names) out.emplace(name, VarEntry{VarEntry::Value{"x"}});
  return out;
}

// The parsed chain rendered in the diagnostic form, or "fail".
std::string chain_text(const ParserContext& context, std::string_view line, std::size_t* left = nullptr) {
  const auto w = words(line);
  WordCursor cursor(w, context);
  auto chain = parse_call_chain(cursor);
  // Taken before the failure check, so a failed parse also reports how far the cursor got.
  if (left) *left = cursor.remaining();
  if (!chain) return "fail";
  std::string out;
  // Calls are joined with "; " in spoken order, so a chain of three renders as one string that a
  // table row can compare whole.
  for (const Call& call : chain.value()) out += (out.empty() ? "" : "; ") + debug_text(call);
  return out;
}

TEST(ParserTest, Counts) {
  const ParserContext context = typed_context();
  struct Case { const char* line; std::optional<std::uint32_t> count; std::size_t left; };
  // Only one number word is read: "twenty one" gives 20 and leaves "one". Zero is refused as a
  // count, and a refused word stays unread. The upper bound is that of a 32-bit unsigned value, so
  // 4294967295 passes and 4294967296 does not. A following "times" is consumed with the number.
  for (const Case& c : {Case{"twice", 2, 0}, Case{"thrice times", 3, 0}, Case{"3 times", 3, 0}, Case{"to", 2, 0},
                        Case{"twenty one", 20, 1}, Case{"0", std::nullopt, 1}, Case{"please", std::nullopt, 1},
                        Case{"4294967296", std::nullopt, 1}, Case{"4294967295", 4294967295u, 0}, Case{"", std::nullopt, 0}}) {
    const auto w = words(c.line);
    WordCursor cursor(w, context);
    EXPECT_EQ(read_count(cursor), c.count) << c.line;
    EXPECT_EQ(cursor.remaining(), c.left) << c.line;
  }
  struct Number { const char* word; std::optional<std::int64_t> value; };
  // Number words cover the 64-bit signed range, and one past INT64_MAX is refused instead of
  // wrapping. A plus sign is accepted but a minus is not. "Two" fails while sound-alikes such as
  // "won" pass, so a word has to be lower-cased before it gets here.
  for (const Number& n : {Number{"", std::nullopt}, Number{"+7", 7}, Number{"-7", std::nullopt}, Number{"-", std::nullopt},
                          Number{"9223372036854775807", INT64_MAX}, Number{"9223372036854775808", std::nullopt},
                          Number{"won", 1}, Number{"ate", 8}, Number{"twentyone", std::nullopt}, Number{"Two", std::nullopt}}) {
    EXPECT_EQ(parse_number_word(n.word), n.value) << n.word;
  }
}

TEST(ParserTest, ScopePhrases) {
  ParserContext context = typed_context();
  // "meeting" is also the first word of "meeting notes", so the rows below can show that the
  // longer name wins when both fit.
  context.build_phrase_lists(variables({"meeting", "meeting notes", "draft"}));
  struct Case { const char* line; std::string expected; std::size_t left; };
  // Three outcomes are told apart. "None" means that no scope starts here and the word stays
  // unread, as with "intro". "fail" means that a scope began but could not be completed, and the
  // words read up to then stay consumed: "each sentence longer than many words" stops before
  // "many" and leaves 2.
  for (const Case& c : {
           Case{"last sentence", "Some(LastSentence)", 0},
           Case{"lost paragraph", "Some(LastParagraph)", 0},
           Case{"since marker intro", "Some(SinceMarker { name: \"intro\" })", 0},
           Case{"since marker meeting notes", "Some(SinceMarker { name: \"meeting notes\" })", 0},
           Case{"since last command", "Some(SinceLastCommand)", 0},
           Case{"everything before this", "Some(EverythingBeforeThis)", 0},
           Case{"entire session", "Some(EntireSession)", 0},
           Case{"between intro and here", "Some(Between { a: \"intro\", b: Here })", 0},
           Case{"between intro and meeting notes", "Some(Between { a: \"intro\", b: Marker(\"meeting notes\") })", 0},
           Case{"meeting notes now", "Some(Variable { name: \"meeting notes\" })", 1},
           Case{"meeting", "Some(Variable { name: \"meeting\" })", 0},
           Case{"each paragraph containing budget in draft",
                "Some(Each { unit: Paragraph, predicate: Some(Containing { term: \"budget\" }), domain: Some(\"draft\") })", 0},
           Case{"each sentence longer than 20 words",
                "Some(Each { unit: Sentence, predicate: Some(LongerThan { n: 20, unit: Words }), domain: None })", 0},
           Case{"each section shorter than zero sentences",
                "Some(Each { unit: Section, predicate: Some(ShorterThan { n: 0, unit: Sentences }), domain: None })", 0},
           Case{"each sentence", "Some(Each { unit: Sentence, predicate: None, domain: None })", 0},
           Case{"intro", "None", 1},
           Case{"", "None", 0},
           Case{"last", "fail", 0},
           Case{"last word", "fail", 1},
           Case{"since", "fail", 0},
           Case{"entire", "fail", 0},
           Case{"between here and there", "fail", 3},
           Case{"between intro here", "fail", 1},
           Case{"each word", "fail", 1},
           Case{"each sentence longer than many words", "fail", 2},
           Case{"each sentence containing last", "fail", 1},
           Case{"each sentence in", "fail", 0},
       }) {
    const auto w = words(c.line);
    WordCursor cursor(w, context);
    const auto scope = parse_scope_phrase(cursor);
    // The result has two layers: the outer one says whether parsing succeeded, the inner one
    // whether a scope was present. Both must be tested before the value is read.
    const std::string text = !scope ? "fail" : scope.value() ? "Some(" + debug_text(*scope.value()) + ")" : "None";
    EXPECT_EQ(text, c.expected) << c.line;
    EXPECT_EQ(cursor.remaining(), c.left) << c.line;
  }
}

TEST(ParserTest, SelectorClauses) {
  const ParserContext context = typed_context();
  struct Case { const char* line; std::string expected; };
  // A clause is optional, so an empty line or a following "then" gives "None"; once "where" has
  // been read, an incomplete or unknown clause fails. The term runs over several words, and "and"
  // does not end it. Keywords are matched loosely, so "wurd" still counts as "word", but the
  // reserved "last" cannot name a list.
  for (const Case& c : {
           Case{"", "None"},
           Case{"then", "None"},
           Case{"where word starts with pre and post", "Some(StartsWith { term: \"pre and post\" })"},
           Case{"where word ends with ing", "Some(EndsWith { term: \"ing\" })"},
           Case{"where word contains x", "Some(Contains { term: \"x\" })"},
           Case{"where word is capitalized", "Some(IsCapitalized)"},
           Case{"where word is a number", "Some(IsNumber)"},
           Case{"where word in fillers", "Some(InList { list: \"fillers\" })"},
           Case{"where wurd starts with s", "Some(StartsWith { term: \"s\" })"},
           Case{"where word starts with", "fail"},
           Case{"where word is", "fail"},
           Case{"where word in last", "fail"},
           Case{"where it starts with s", "fail"},
           Case{"where word rhymes with s", "fail"},
       }) {
    const auto w = words(c.line);
    WordCursor cursor(w, context);
    const auto selector = parse_selector_clause(cursor);
    const std::string text =
        !selector ? "fail" : selector.value() ? "Some(" + debug_text(*selector.value()) + ")" : "None";
    EXPECT_EQ(text, c.expected) << c.line;
  }
}

TEST(ParserTest, CallsAndArguments) {
  ParserContext context = typed_context();
  // A macro parses as a plain call under its own name, with no arguments; the chain stored here
  // does not appear in the expected output.
  context.user_macros["signoff"] = {Call{"polish", {}}};
  struct Case { const char* line; std::string expected; std::size_t left; };
  // The remaining count shows where each argument ended. A phrase stops before a scope, so "last
  // paragraph" is left as 2 words, and "rewrite make it last then go" leaves 3 because the
  // unquoted "last" ends it. Missing pieces fail at different points: "replace cloud code" uses up
  // the line looking for "with", while an unclosed quote leaves its words unread.
  for (const Case& c : {
           Case{"trim fillers", "Call { func: \"trim_fillers\", args: {} }", 0},
           // A two-word surface wins over a one-word surface equal to its first word.
           Case{"heading two", "Call { func: \"subheading\", args: {} }", 0},
           Case{"heading", "Call { func: \"heading\", args: {} }", 0},
           Case{"replace cloud code with Claude Code",
                "Call { func: \"replace\", args: {\"a\": Phrase(\"cloud code\"), \"b\": Phrase(\"Claude Code\")} }", 0},
           Case{"replace cloud code with Claude Code last paragraph",
                "Call { func: \"replace\", args: {\"a\": Phrase(\"cloud code\"), \"b\": Phrase(\"Claude Code\")} }", 2},
           Case{"replace cloud code", "fail", 0},
           Case{"replace with x", "fail", 2},
           Case{"mark alpha", "Call { func: \"mark\", args: {\"name\": Word(\"alpha\")} }", 0},
           Case{"mark last", "fail", 1},
           Case{"capitalize", "Call { func: \"capitalize\", args: {\"style\": Enum(\"sentences\")} }", 0},
           Case{"capitalize titel", "Call { func: \"capitalize\", args: {\"style\": Enum(\"title\")} }", 0},
           Case{"capitalize last sentence", "Call { func: \"capitalize\", args: {\"style\": Enum(\"sentences\")} }", 2},
           Case{"open quote", "fail", 2},
           Case{"summarize to 3 sentences", "Call { func: \"summarize\", args: {\"n\": Int(3)} }", 0},
           Case{"summarize to three", "Call { func: \"summarize\", args: {\"n\": Int(3)} }", 0},
           Case{"summarize", "Call { func: \"summarize\", args: {} }", 0},
           Case{"summarize to many", "fail", 1},
           Case{"insert greeting at closing", "Call { func: \"insert\", args: {\"at\": Phrase(\"closing\"), \"name\": Phrase(\"greeting\")} }", 0},
           Case{"insert greeting", "Call { func: \"insert\", args: {\"name\": Phrase(\"greeting\")} }", 0},
           Case{"signoff", "Call { func: \"signoff\", args: {} }", 0},
           Case{"trim fillers then polish then signoff",
                "Call { func: \"trim_fillers\", args: {} }; Call { func: \"polish\", args: {} }; "
                "Call { func: \"signoff\", args: {} }", 0},
           Case{"trim fillers then nonsense", "fail", 1},
           Case{"nonsense", "fail", 1},
           Case{"", "fail", 0},
           // Quotes (typed text only) keep reserved words, "then" and intro words.
           Case{"rewrite \"make it last then go\" last paragraph",
                "Call { func: \"rewrite\", args: {\"instruction\": Phrase(\"make it last then go\")} }", 2},
           Case{"replace \" with \"with\" with \"“x”\"",
                "Call { func: \"replace\", args: {\"a\": Phrase(\"with \\\"with\"), \"b\": Phrase(\"“x”\")} }", 0},
           Case{"rewrite make it last then go", "Call { func: \"rewrite\", args: {\"instruction\": Phrase(\"make it\")} }", 3},
           Case{"rewrite \"never closed", "fail", 2},
           Case{"rewrite \"\"", "fail", 0},
       }) {
    std::size_t left = 0;
    EXPECT_EQ(chain_text(context, c.line, &left), c.expected) << c.line;
    EXPECT_EQ(left, c.left) << c.line;
  }
}

TEST(ParserTest, SpokenPhrasesEndAtLongPausesAndIgnoreQuotes) {
  // In these lines "~650" sets the pause before the next word. Speech turns quotes off, unlike the
  // typed context used by the tests above.
  const ParserContext context = spoken_context(false);
  EXPECT_FALSE(context.allow_quotes);
  EXPECT_EQ(chain_text(context, "rewrite make it ~650 friendlier"),
            "Call { func: \"rewrite\", args: {\"instruction\": Phrase(\"make it\")} }");
  // A pause of 599 keeps the phrase going where 650 ended it, so the limit lies between the two.
  EXPECT_EQ(chain_text(context, "rewrite make it ~599 friendlier"),
            "Call { func: \"rewrite\", args: {\"instruction\": Phrase(\"make it friendlier\")} }");
  EXPECT_EQ(chain_text(context, "rewrite ~900 make it"),  // the first word of a phrase may follow any pause
            "Call { func: \"rewrite\", args: {\"instruction\": Phrase(\"make it\")} }");
  // The quote marks are ordinary characters here and stay in the phrase, where typed input would
  // have removed them.
  EXPECT_EQ(chain_text(context, "rewrite \"make it\""),
            "Call { func: \"rewrite\", args: {\"instruction\": Phrase(\"\\\"make it\\\"\")} }");
}

TEST(ParserTest, KnownPhrasesAndContextUpdates) {
  ParserContext context = typed_context();
  context.build_phrase_lists({{"b", VarEntry{VarEntry::Value{"x"}}},
                              {"a z", VarEntry{VarEntry::Value{"x"}}},
                              {"a  b\tc", VarEntry{VarEntry::Value{"x"}}}});
  // Names are split at any run of spaces or tabs, so "a  b\tc" becomes three words. The order is
  // by word count: three, two, one.
  EXPECT_EQ(context.known_phrases, (std::vector<std::vector<std::string>>{{"a", "b", "c"}, {"a", "z"}, {"b"}}));

  // "begin" adds its name in normalised form, while the integer given to "name" adds nothing, so
  // the three phrases become 4, not 5.
  context.after_statement(Statement{Invocation{{Call{"begin", {{"name", ArgValue{ArgValue::Phrase{"Meeting Notes"}}}}},
                                                Call{"name", {{"name", ArgValue{ArgValue::Int{3}}}}}},
                                               std::nullopt, std::nullopt}});
  // Both neighbours have two words, so word order decides and "a" comes before "meeting".
  EXPECT_EQ(context.known_phrases[1], (std::vector<std::string>{"a", "z"}));
  EXPECT_EQ(context.known_phrases[2], (std::vector<std::string>{"meeting", "notes"}));
  EXPECT_EQ(context.known_phrases.size(), 4u);

  context.after_statement(Statement{Statement::Define{"wrapup", {Call{"polish", {}}}}});
  EXPECT_EQ(context.user_macros.count("wrapup"), 1u);
  context.after_statement(Statement{BlockCommand{BlockCommand::Open{BlockKind(BlockKind::Verbatim)}}});
  context.after_statement(Statement{BlockCommand{BlockCommand::OpenFlow{FlowKind::Literal}}});
  EXPECT_TRUE(context.verbatim_open && context.literal_on);
  // Each closer clears one flag only: CloseVerbatim ends the verbatim block and the plain Close
  // ends the literal flow. Both are needed before the final check can hold.
  context.after_statement(Statement{BlockCommand{BlockCommand::CloseVerbatim{}}});
  context.after_statement(Statement{BlockCommand{BlockCommand::Close{false}}});
  EXPECT_FALSE(context.verbatim_open || context.literal_on);
}

TEST(ParserTest, CommandStartsAndGluedCommandWords) {
  ParserContext context = typed_context();
  // An empty chain is enough, because is_command_start looks only at the macro's name.
  context.user_macros["signoff"] = {};
  // These words come in by different routes: "do" by exact comparison, "undo" and "save" from the
  // keyword list, "delete" and "trim" from the registry's surfaces, and "signoff" from the macros.
  // "cancell" is one edit from its keyword and sounds the same.
  for (const char* word : {"do", "undo", "cancell", "delete", "trim", "boldd", "signoff", "save", "add"}) {
    EXPECT_TRUE(is_command_start(context, word)) << word;
  }
  // "dog" shows that "do" is not matched as a prefix. "define2x" is two edits from "define", whose
  // six letters allow only one.
  for (const char* word : {"dog", "define2x", "hello", ""}) EXPECT_FALSE(is_command_start(context, word)) << word;

  struct Case { std::vector<ParseWord> in; std::vector<ParseWord> out; };
  // The front piece keeps the pause of 300 and the rest gets 0; case and punctuation survive on
  // whichever side they stood. "quillbert" stays whole because "bert" begins no command, and
  // "quill" because nothing follows it.
  for (const Case& c : {
           Case{{{"Quillundo,", 300}}, {{"Quill", 300}, {"undo,", 0}}},
           Case{{{"(quilldelete)", 0}}, {{"(quill", 0}, {"delete)", 0}}},
           Case{{{"quillsdelete", 0}}, {{"quillsdelete", 0}}},  // "quills" is not the command word
           Case{{{"quillbert", 0}}, {{"quillbert", 0}}},
           Case{{{"quill", 0}}, {{"quill", 0}}},
       }) {
    EXPECT_EQ(split_glued_wake_words(context, c.in), c.out) << c.in[0].text;
  }
  // The same glued word was split above, so only the flag can account for its staying whole now.
  context.verbatim_open = true;
  EXPECT_EQ(split_glued_wake_words(context, {{"quillundo", 0}}), (std::vector<ParseWord>{{"quillundo", 0}}));

  // Under the strict rule a word after a short pause is left alone.
  const ParserContext speech = spoken_context(true);
  // Both glued words are the same, and only their pauses differ: 100 is below the thresholds and
  // blocks the split, 300 is enough to allow it. The first word of the input is exempt from the
  // pause check.
  EXPECT_EQ(split_glued_wake_words(speech, {{"so", 0}, {"quillundo", 100}, {"quillundo", 300}}),
            (std::vector<ParseWord>{{"so", 0}, {"quillundo", 100}, {"quill", 300}, {"undo", 0}}));
}

}  // namespace
}  // namespace quillon
