/*
 * Runs a table of scripted model replies through format_as_parts, then the two-step path of
 * parse_format_as_reply and format_as_retry, and compares the resulting parts or error texts. The
 * small builders at the top keep the table rows short by filling in the usual slot and part
 * fields. In the retry test both attempts share one ScriptedModel, so its list of prompts shows
 * what the second call was told about the first failure. No real model is involved.
 */
#include "records/format_as_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "llm/t3_prompt.h"

namespace quillon {
namespace {

// With the defaults a slot has no heading and no block kind, so its text is expected back as plain
// paragraphs. Tests that care about headings or lists override just those arguments.
TemplateSlot slot(std::string name, std::string heading = "none", std::uint8_t level = 2,
                  std::optional<std::string> block = std::nullopt) {
  TemplateSlot s;
  s.name = std::move(name);
  s.heading = std::move(heading);
  s.level = level;
  s.block = std::move(block);
  return s;
}

// The two flags say how a part joins the one before it: new_para opens a paragraph, new_line
// starts a line inside the same block. The very first part of a result has both false, since
// nothing precedes it.
RichPart part(std::string text, std::vector<BlockKind> blocks, bool new_para, bool new_line = false) {
  return RichPart{std::move(text), std::move(blocks), std::nullopt, new_para, new_line};
}
RichPart para(std::string text, bool new_para) { return part(std::move(text), {}, new_para); }

const BlockKind kList(BlockKind::List);

// Repeats a whole string, which std::string(n, char) can't do for a character of more than one
// byte, such as the two-byte e acute in the character-count row.
std::string repeat(std::string_view text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(FormatAsReply, RepliesAndWhatTheyGive) {
  // Two plain slots in the order A, B. The template order row gives B first in the reply and still
  // expects A's text first, so the slots and not the reply decide the order.
  const std::vector<TemplateSlot> ab = {slot("A"), slot("B")};
  struct Case {
    const char* name;
    // The headings row shows the levels being held to 1 through 3: level 0 comes back as
    // heading(1) and level 5 as heading(3). An "auto" heading is made from the slot name, "action
    // items" becoming "Action Items", "none" adds no heading part, and another text is used as
    // written.
    std::vector<TemplateSlot> slots;
    // The length of the source passage in characters, which bounds the reply. For 30, values of
    // 100 + 50 + 10 = 160 characters pass; one trailing blank in B makes 161 and the reply is
    // refused, so blanks count before trimming.
    std::size_t source_chars;
    std::string reply;
    // Expected parts in order. For a list slot both line breaks and sentence ends split items, so
    // "Buy milk. Call Bob\r\nPay rent\n- eggs" gives four; the full stop at a split is dropped,
    // while the typed "- " stays. Items after the first in a slot carry new_line, and a slot that
    // follows another starts with new_para.
    std::vector<RichPart> parts;
    std::string error;  // the whole text, or its start when it ends in ": "
  };
  // Three rows separate the empty outcomes: no slots and no rest, or a blank rest alone, is an
  // empty response, while a slot that is present but blank is "produced nothing". Names of blocks
  // and sections match exactly, so block "List" falls back to paragraphs and section "a" is
  // unknown beside "A".
  const Case cases[] = {
      {"a fenced reply", ab, 10, "```json\n{\"slots\": {\"A\": \"x\"}}\n```", {para("x", false)}, ""},
      {"prose", ab, 10, "Sure, here it is.", {}, "not the JSON shape: "},
      {"a section in other letter case", ab, 10, R"({"slots":{"a":"x"}})", {}, R"(unknown section "a")"},
      {"an unknown name is quoted with escapes", ab, 10, R"({"slots":{"a\"b\\c\n":"x"}})", {},
       R"(unknown section "a\"b\\c\n")"},
      {"template order", ab, 10, R"({"slots":{"B":"b","A":"a"}})", {para("a", false), para("b", true)}, ""},
      {"nothing at all", ab, 10, R"({"slots":{}})", {}, "empty format-as response"},
      {"a blank rest", ab, 10, R"({"slots":{},"rest":" \n"})", {}, "empty format-as response"},
      {"only a rest", ab, 10, R"({"slots":{},"rest":"x"})", {para("x", false)}, ""},
      {"only blank values", ab, 10, R"({"slots":{"A":"   "}})", {}, "format-as produced nothing"},
      {"the array form", ab, 10, R"([{"B":"b"}, "r1\n\n r2 "])", {para("b", false), para("r1", true), para("r2", true)},
       ""},
      {"other keys are ignored", ab, 10, R"({"note":[1,{"x":2}],"slots":{"A":"x"},"rest":null})", {para("x", false)}, ""},
      {"a section named twice", ab, 10, R"({"slots":{"A":"x","A":"y"}})", {}, "not the JSON shape: duplicate key `A`"},
      {"slots given twice", ab, 10, R"({"slots":{},"slots":{}})", {}, "not the JSON shape: duplicate field `slots`"},
      {"a number for a text", ab, 10, R"({"slots":{"A":1}})", {}, "not the JSON shape: "},
      {"a list for the rest", ab, 10, R"({"rest":["x"]})", {}, "not the JSON shape: "},
      {"text after the object", ab, 10, R"({"slots":{"A":"x"}} and more)", {}, "not the JSON shape: "},
      {"paragraphs", ab, 10, "{\"slots\":{\"A\":\"p1\\n\\n  p2 \\n\\n\\n\\n\"}}", {para("p1", false), para("p2", true)},
       ""},
      {"list items by line and sentence", {slot("A", "none", 2, "list")}, 10,
       R"({"slots":{"A":"Buy milk. Call Bob\r\nPay rent\n- eggs"}})",
       {part("Buy milk", {kList}, false), part("Call Bob", {kList}, false, true), part("Pay rent", {kList}, false, true),
        part("- eggs", {kList}, false, true)},
       ""},
      {"check and numbered items after a part", {slot("A"), slot("B", "none", 2, "check"), slot("C", "none", 2, "numbered")},
       10, R"({"slots":{"A":"a","B":"b1. b2","C":"c"}})",
       {para("a", false), part("b1", {BlockKind(BlockKind::Check)}, true), part("b2", {BlockKind(BlockKind::Check)}, false, true),
        part("c", {BlockKind(BlockKind::Numbered)}, true)},
       ""},
      {"headings", {slot("action items", "auto"), slot("B", "none"), slot("C", "Zero", 0), slot("D", "Five", 5)}, 40,
       R"({"slots":{"action items":"a","B":"b","C":"c","D":"d"}})",
       {part("Action Items", {BlockKind::heading(2)}, false), para("a", true), para("b", true),
        part("Zero", {BlockKind::heading(1)}, true), para("c", true), part("Five", {BlockKind::heading(3)}, true),
        para("d", true)},
       ""},
      {"code keeps its lines", {slot("A", "none", 2, "code")}, 10, R"({"slots":{"A":"  x = 1\n  y = 2\n"}})",
       {part("x = 1\n  y = 2", {BlockKind(BlockKind::Code)}, false)}, ""},
      {"another block reads as paragraphs", {slot("A", "none", 2, "List")}, 10, R"({"slots":{"A":"a. b"}})",
       {para("a. b", false)}, ""},
      {"160 characters for 30", ab, 30,
       R"({"slots":{"A":")" + std::string(100, 'a') + R"(","B":")" + std::string(50, 'b') + R"("},"rest":"0123456789"})",
       {para(std::string(100, 'a'), false), para(std::string(50, 'b'), true), para("0123456789", true)}, ""},
      {"161 characters for 30", ab, 30,
       R"({"slots":{"A":")" + std::string(100, 'a') + R"(","B":")" + std::string(50, 'b') + R"( "},"rest":"0123456789"})",
       {}, "response length anomaly"},
      {"characters, not bytes", ab, 0, R"({"slots":{"A":")" + repeat("\u00e9", 160) + R"("}})",
       {para(repeat("\u00e9", 160), false)}, ""},
  };
  for (const Case& c : cases) {
    const Result<std::vector<RichPart>> got = format_as_parts(c.reply, c.slots, c.source_chars);
    // An empty error text marks a row that must succeed; ASSERT stops the test before a failed
    // result is dereferenced.
    if (c.error.empty()) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error();
      EXPECT_EQ(*got, c.parts) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      // A text ending in ": " is a prefix whose detail comes from the JSON reader. The size check
      // demands that some detail follows it.
      if (c.error.ends_with(": ")) {
        EXPECT_TRUE(got.error().starts_with(c.error)) << c.name << ": " << got.error();
        EXPECT_GT(got.error().size(), c.error.size()) << c.name;
      } else {
        // Otherwise the text must match in full, except that a reader error may add its position,
        // as in "duplicate key `A` at line ...".
        EXPECT_TRUE(got.error() == c.error || got.error().starts_with(c.error + " at line")) << c.name << ": " << got.error();
      }
    }
  }
}

// Scripted model answers, one per call, recording what each call was given.
struct ScriptedModel {
  std::vector<Result<std::string>> replies;
  std::vector<std::string> prompts;
  // The returned function holds a pointer to this object, so the model must outlive it. Functions
  // from separate calls share the prompts and the place in the script.
  FormatAsComplete complete() {
    return [this](std::string_view system, std::string_view) -> Result<std::string> {
      prompts.emplace_back(system);
      // The prompt is recorded first, so its index is also the index of the reply. A call beyond
      // the script makes at() throw, which fails the test.
      Result<std::string> reply = replies.at(prompts.size() - 1);
      return reply;
    };
  }
};

TEST(FormatAsReply, TheSecondAttemptNamesTheFirstFailureAndIsFinal) {
  const std::vector<TemplateSlot> slots = {slot("A")};
  struct Case {
    const char* name;
    std::vector<Result<std::string>> replies;
    // For a failing row only the failed state matters; the empty error text is a placeholder, and
    // the real texts are checked in the else branch below.
    Result<std::vector<RichPart>> result;
  };
  const Case cases[] = {
      {"prose, then a good reply", {std::string("Sure."), std::string(R"({"slots":{"A":"x"}})")},
       std::vector<RichPart>{para("x", false)}},
      {"a failed call, then prose", {make_error("llm offline"), std::string("still prose")}, make_error("")},
  };
  for (const Case& c : cases) {
    ScriptedModel model{c.replies, {}};
    std::vector<std::string> log;
    // The first attempt must fail in both rows, either through prose or through a failed call,
    // since the retry takes its error as input.
    const Result<std::vector<RichPart>> first = parse_format_as_reply(model.complete(), "P", "passage", slots, 7);
    ASSERT_FALSE(first.ok()) << c.name;
    const Result<std::vector<RichPart>> second = format_as_retry(
        model.complete(), "P", "passage", slots, 7, 12, first.error(), [&log](std::string_view line) { log.emplace_back(line); });
    // Exactly one line is logged, carrying the number 12 passed above and the first error
    // unchanged.
    EXPECT_EQ(log, std::vector<std::string>{"t3 #12 format-as retry: " + first.error()}) << c.name;
    ASSERT_EQ(model.prompts.size(), 2u) << c.name;
    EXPECT_EQ(model.prompts[0], "P");
    // The first call gets the prompt as given; the second gets the same prompt extended with the
    // first error.
    EXPECT_EQ(model.prompts[1], out_of_contract_note("P", first.error())) << c.name;
    if (c.result.ok()) {
      ASSERT_TRUE(second.ok()) << c.name;
      EXPECT_EQ(*second, *c.result) << c.name;
    } else {
      // This branch serves the offline row alone. The call error passes through without the "not
      // the JSON shape: " prefix, which the prose of the second attempt does receive.
      EXPECT_EQ(first.error(), "llm offline") << "a failed call keeps its own text";
      ASSERT_FALSE(second.ok());
      EXPECT_TRUE(second.error().starts_with("not the JSON shape: ")) << second.error();
    }
  }
}

}  // namespace
}  // namespace quillon
