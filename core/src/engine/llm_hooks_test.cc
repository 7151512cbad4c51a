/*
 * Checks the hooks against small engines and hand-built values. The event tests first fill an
 * engine's event list, through commands or by appending ops directly, and then ask about events by
 * seq, so the order of the setup calls decides which seq each expectation means. The remaining
 * tests need no engine: they pass parts, tokens, variables and block kinds straight in and compare
 * the exact result.
 */
#include "engine/llm_hooks.h"

#include <gtest/gtest.h>

#include "engine/engine.h"

namespace quillon {
namespace {

// Appends an op without going through the command grammar, so a test can record unknown functions
// or unusual arguments. Returns the new event's seq.
std::uint64_t append_op(Engine& engine, std::string function, ArgMap args = {}) {
  OpPayload op;
  op.function = std::move(function);
  op.args = std::move(args);
  return engine.append_event(EventKind::Op, EventPayload{std::move(op)}, std::nullopt, EventStatus::Pending);
}

TEST(LlmHooks, PromptOfAnEvent) {
  Engine engine;
  engine.push_typed_text("Some words here.");
  // Events 0 to 3, then 4 and 5.
  for (const char* command : {"polish", "summarize", "delete", "mark start"}) engine.run_command(command);
  append_op(engine, "no_such_function");
  append_op(engine, "format_as", {{"name", ArgValue{ArgValue::Phrase{"x"}}}});
  const std::vector<std::pair<std::uint64_t, std::optional<std::string>>> cases = {
      {0, "polish_v1"}, {1, "summarize_v1"}, {2, std::nullopt}, {3, std::nullopt},
      {4, std::nullopt}, {5, "format_as_v1"}, {6, std::nullopt},
  };
  // The table relies on typed text adding no event and the four commands adding four in all.
  // Stopping here avoids a run of misleading mismatches; seq 6 is the one past the end.
  ASSERT_EQ(engine.events.size(), 6u);
  for (const auto& [seq, prompt] : cases) EXPECT_EQ(t3_impl_of_event(engine, seq), prompt) << seq;
}

TEST(LlmHooks, PromptNameMayBeEmpty) {
  Engine engine;
  auto registry = Registry::load(R"(version: 1
functions:
  - name: bare
    aliases: []
    tier: 3
    args: []
    default_scope: point
    selector_ok: false
    destructive: false
    impl: "llm:"
    examples: []
)");
  ASSERT_TRUE(registry.ok()) << registry.error();
  engine.registry = std::move(registry).value();
  append_op(engine, "bare");
  // A missing prompt would be nullopt and fail this comparison, so the test separates an empty
  // name from none. Seq 0 is the op just appended to a fresh engine.
  EXPECT_EQ(t3_impl_of_event(engine, 0), "");
}

TEST(LlmHooks, TemplateOfAFormatAsEvent) {
  Engine engine;
  TemplateSlot agenda;
  agenda.name = "agenda";
  agenda.transform = "bullets";
  // Stored under the normalised name, lower case with single spaces, because that is the form the
  // lookup builds from the spoken words. Two different slots make the comparison cover the whole
  // list.
  engine.templates["meeting notes"] = {agenda, TemplateSlot{}};
  engine.push_typed_text("Some words here.");
  engine.run_command("polish");  // 0
  const auto format_as = [&](ArgMap args) { return append_op(engine, "format_as", std::move(args)); };
  const auto phrase = [](std::string text) { return ArgValue{ArgValue::Phrase{std::move(text)}}; };
  // Building this table also appends the events: initialiser lists are evaluated left to right,
  // and every op is recorded before the loop below asks about the first.
  const std::vector<std::pair<std::uint64_t, bool>> cases = {
      {format_as({{"name", phrase("  Meeting \t NOTES! ")}}), true},
      {format_as({{"name", ArgValue{ArgValue::Word{"MEETING notes"}}}}), true},
      {format_as({{"name", phrase("standup")}}), false},
      {format_as({{"name", phrase("meeting - notes")}}), false},  // a punctuation word keeps its place
      {format_as({{"name", ArgValue{ArgValue::Int{3}}}}), false},
      {format_as({}), false},
      {0, false},  // polish
  };
  for (const auto& [seq, found] : cases) {
    EXPECT_EQ(format_as_template(engine, seq),
              found ? std::optional(engine.templates.at("meeting notes")) : std::nullopt)
        << seq;
  }

  // Spoken through the grammar, with capitals.
  engine.run_command("format as Meeting Notes");
  EXPECT_EQ(format_as_template(engine, engine.events.size() - 1), engine.templates.at("meeting notes"));
}

TEST(LlmHooks, TemplatesLookupIsExact) {
  const std::map<std::string, std::vector<TemplateSlot>> templates = {{"meeting notes", {TemplateSlot{}}}};
  EXPECT_EQ(templates_lookup(templates, "meeting notes"), &templates.at("meeting notes"));
  // Near misses in case, spacing and length, plus the empty name: this lookup does no normalising
  // of its own.
  for (const char* name : {"Meeting notes", "meeting  notes", "meeting", ""}) {
    EXPECT_EQ(templates_lookup(templates, name), nullptr) << name;
  }
}

TEST(LlmHooks, RichPartsPlainText) {
  const auto part = [](std::string text, bool para, bool line, std::vector<BlockKind> blocks = {}) {
    // Every part carries a link, so the expected texts also show that links leave no trace.
    return RichPart{std::move(text), std::move(blocks), std::string("https://x.test"), para, line};
  };
  // In the last case Divider is the second block, so it must be found at any position, and the
  // empty final part still adds its leading space.
  const std::vector<std::pair<std::vector<RichPart>, std::string>> cases = {
      {{}, ""},
      {{part("a", true, true)}, "a"},  // nothing before the first part
      {{part("a", false, false), part("b", true, true)}, "a\n\nb"},
      {{part("a", false, false), part("b", false, true)}, "a\nb"},
      {{part("a", false, false), part("b", false, false, {BlockKind::Bold, BlockKind::Italic})}, "a b"},
      {{part("a", false, false), part("ignored", true, false, {BlockKind::Quote, BlockKind::Divider}),
        part("", false, false)},
       "a\n\n\u2014\u2014\u2014 "},
  };
  for (const auto& [parts, text] : cases) EXPECT_EQ(rich_parts_plain_text(parts), text);
}

TEST(LlmHooks, VariablesCatalogueJson) {
  // View tokens with seqs 0, 1, 3, 4, 6 (2 and 5 hidden).
  std::vector<DocToken> tokens;
  // The gaps make counting tokens differ from subtracting seqs: "body" spans 1 to 4 but covers
  // only 1, 3 and 4. "intro" is open with an end of 0, yet counts 1, 3, 4 and 6.
  for (std::uint64_t seq : {0u, 1u, 3u, 4u, 6u}) {
    DocToken token;
    token.seq = seq;
    tokens.push_back(token);
  }
  const std::vector<std::pair<std::string, VarEntry>> entries = {
      {"here", VarEntry{VarEntry::Point{3}}},
      {"intro", VarEntry{VarEntry::Region{false, 1, 0, false}}},
      {"body", VarEntry{VarEntry::Region{true, 1, 4, false}}},
      {"empty", VarEntry{VarEntry::Value{""}}},
      {"greeting", VarEntry{VarEntry::Value{" dear\tsir\u00a0or  madam "}}},
      {"short", VarEntry{VarEntry::Derived{"quill summarize intro", {}, std::nullopt}}},
  };
  // Starts as null, so the first append must turn it into an array.
  nlohmann::json out;
  for (const auto& [name, entry] : entries) variables_catalogue_json(out, tokens, name, entry);
  // Comparing the dumped string also pins the member order, which comparing json objects would
  // not.
  EXPECT_EQ(out.dump(),
            R"([{"kind":"point","name":"here"},)"
            R"({"kind":"region","name":"intro","open":true,"words":4},)"
            R"({"kind":"region","name":"body","open":false,"words":3},)"
            R"({"kind":"value","name":"empty","words":0},)"
            R"({"kind":"value","name":"greeting","words":4},)"
            R"({"kind":"derived","name":"short","program":"quill summarize intro"}])");
}

TEST(LlmHooks, BlockKindDisplay) {
  std::string all;
  // Level 2 is passed for every kind but may show only on the heading.
  for (std::uint8_t n = 0; n <= BlockKind::kMaxNumber; ++n) all += display_text(*BlockKind::from_number(n, 2)) + " ";
  EXPECT_EQ(all, "Quote List Verbatim Numbered Check Code Heading(2) Divider Bold Italic Strike ");
  EXPECT_EQ(display_text(BlockKind::heading(1)), "Heading(1)");
}

}  // namespace
}  // namespace quillon
