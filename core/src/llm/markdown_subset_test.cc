/*
 * Pins the exact parts, refusal texts and inline segments that the Markdown subset checker gives
 * for fixed inputs. Small builders turn flags and mark letters into expected RichPart and
 * InlineSegment values, and tables of input and expected result run through
 * validate_structured_reply or parse_inline_marks. Limits are tested from both sides: the largest
 * accepted sizes in one test, the first refused ones among the refusals. The calls share no state,
 * so each row stands alone.
 */
#include "llm/markdown_subset.h"

#include <gtest/gtest.h>

namespace quillon {

// Failures show segments as text and marks.
void PrintTo(const InlineSegment& s, std::ostream* os) {
  *os << '"' << s.text << '"' << (s.bold ? " bold" : "") << (s.italic ? " italic" : "") << (s.strike ? " strike" : "")
      << (s.link ? " link " + *s.link : "");
}

namespace {

using Blocks = std::vector<BlockKind>;
// Heading has no constant because it carries a level; the cases build it with
// BlockKind::heading(n).
const BlockKind kQuote{BlockKind::Quote}, kList{BlockKind::List}, kNumbered{BlockKind::Numbered},
    kCheck{BlockKind::Check}, kCode{BlockKind::Code}, kDivider{BlockKind::Divider}, kBold{BlockKind::Bold},
    kItalic{BlockKind::Italic}, kStrike{BlockKind::Strike};

// A part: text, blocks, flags ("p" new paragraph, "l" new line, "" neither), link.
RichPart md_part(std::string text, Blocks blocks = {}, std::string_view flags = "",
                 std::optional<std::string> link = std::nullopt) {
  // The flags are compared as a whole string, so they exclude each other: "pl" sets neither,
  // unlike the letters of md_seg, which combine.
  return RichPart{std::move(text), std::move(blocks), std::move(link), flags == "p", flags == "l"};
}

// Looks for each letter of `marks` separately, in any order: "bi" gives bold and italic. Other
// letters are ignored.
InlineSegment md_seg(std::string text, std::string_view marks = "", std::optional<std::string> link = std::nullopt) {
  return InlineSegment{std::move(text), std::move(link), marks.find('b') != std::string_view::npos,
                       marks.find('i') != std::string_view::npos, marks.find('s') != std::string_view::npos};
}

// The last line ends with a newline too, so md_lines(512, "line") also shows that the empty rest
// after it adds no part.
std::string md_lines(std::size_t count, const std::string& line) {
  std::string text;
  for (std::size_t i = 0; i < count; ++i) text += line + "\n";
  return text;
}

// The first part of a reply has neither flag, except that a code block opens a paragraph even at
// the very start. Further on, neighbouring items of one list or quote are joined by "l", while a
// blank line outside code or a change of block kind gives "p". Plain lines directly below each
// other get neither flag.
TEST(MarkdownSubset, AcceptedReplies) {
  const std::vector<std::pair<std::string, std::vector<RichPart>>> cases = {
      {"```json\n  a\n\nb\n```", {md_part("  a", {kCode}, "p"), md_part("", {kCode}, "l"), md_part("b", {kCode}, "l")}},
      {"text\n``` json \nx\n```\nafter",
       {md_part("text"), md_part("x", {kCode}, "p"), md_part("after", {}, "p")}},
      {"```\nx\n``` trailing words ignored", {md_part("x", {kCode}, "p")}},
      {"### Title", {md_part("Title", {BlockKind::heading(3)})}},
      {"# One\n## Two", {md_part("One", {BlockKind::heading(1)}), md_part("Two", {BlockKind::heading(2)}, "p")}},
      {"####Title", {md_part("####Title")}},
      {"#", {md_part("#")}},
      {"|x", {md_part("|x")}},
      {"a < b", {md_part("a < b")}},
      {"- [x] done\n- [ ] todo\n- [X] Done",
       {md_part("done", {kCheck}), md_part("todo", {kCheck}, "l"), md_part("Done", {kCheck}, "l")}},
      {"- [ ]", {md_part("[ ]", {kList})}},
      {"12345. x", {md_part("12345. x")}},
      {"1234. x", {md_part("x", {kNumbered})}},
      {"---", {md_part("", {kDivider})}},
      {"-----", {md_part("", {kDivider})}},
      {"- - -", {md_part("- -", {kList})}},
      {"one\ntwo", {md_part("one"), md_part("two")}},
      {"one\n\ntwo", {md_part("one"), md_part("two", {}, "p")}},
      {"one\r\n \r\ntwo\r\n", {md_part("one"), md_part("two", {}, "p")}},
      {"- a\n* b", {md_part("a", {kList}), md_part("b", {kList}, "l")}},
      {"plain\n- a", {md_part("plain"), md_part("a", {kList}, "p")}},
      {"- a\n\n- b", {md_part("a", {kList}), md_part("b", {kList}, "p")}},
      {"# H\n- a", {md_part("H", {BlockKind::heading(1)}), md_part("a", {kList}, "p")}},
      {"- a\nplain", {md_part("a", {kList}), md_part("plain", {}, "p")}},
      {"> a\n> b\n>\n> - c",
       {md_part("a", {kQuote}), md_part("b", {kQuote}, "l"), md_part("", {kQuote}, "l"),
        md_part("c", {kQuote, kList}, "p")}},
      {"> > x", {md_part("> x", {kQuote})}},
      {"> ## Q", {md_part("Q", {kQuote, BlockKind::heading(2)})}},
      {"  >   indented  ", {md_part("indented", {kQuote})}},
      {"**bold** and *it*", {md_part("bold", {kBold}), md_part(" and "), md_part("it", {kItalic})}},
      {"- **x** y", {md_part("x", {kList, kBold}), md_part(" y", {kList})}},
      {"see [**b**](u) now", {md_part("see "), md_part("b", {kBold}, "", "u"), md_part(" now")}},
      {"text\n---\nmore", {md_part("text"), md_part("", {kDivider}, "p"), md_part("more", {}, "p")}},
      {"\n\n---\n", {md_part("", {kDivider})}},
      {"\u00a0 word \u2003", {md_part("word")}},
  };
  for (const auto& [reply, parts] : cases) {
    const auto result = validate_structured_reply(reply);
    // Has to precede value(), since a refused reply has no parts. It ends the test at the first
    // refused row, whereas a wrong part list lets the remaining rows run.
    ASSERT_TRUE(result.ok()) << reply << ": " << result.error();
    EXPECT_EQ(result.value(), parts) << reply;
  }
}

// The full reason is compared because the caller repeats it to the model. The part limit is passed
// narrowly: 513 lines of one part, or 257 lines of two, which make 514.
TEST(MarkdownSubset, RefusedReplies) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {std::string(65537, 'a'), "output too large"},
      {"```my-tag\nx\n```", "fence language tag out of contract"},
      {"```a.b\nx\n```", "fence language tag out of contract"},
      {"text\n```json\nx", "unclosed code fence"},
      {"text\n```json", "unclosed code fence"},
      {"#### Title", "heading deeper than level 3"},
      {"  ##### deep", "heading deeper than level 3"},
      {"text ![alt](x)", "images are out of contract"},
      {"| a | b |", "tables are out of contract"},
      {"<b>x</b>", "HTML is out of contract"},
      {"a </x", "HTML is out of contract"},
      {"<!-- c -->", "HTML is out of contract"},
      {"", "empty structured output"},
      {"\n  \n\r\n", "empty structured output"},
      {">", "empty structured output"},
      {"```\n\n```", "empty structured output"},
      {md_lines(513, "line"), "too many structured parts"},
      {md_lines(257, "**a** b"), "too many structured parts"},
      {md_lines(1, [] {
         // 600 pairs are only 1200 bytes on one line, so neither the byte limit nor the number of
         // lines can cause this refusal; the segments within a line must count.
         std::string line;
         for (int i = 0; i < 600; ++i) line += "*[";  // a segment per star
         return line;
       }()),
       "too many structured parts"},
      // The first fault ends the reading, wherever later lines go.
      {"#### x\n<b>", "heading deeper than level 3"},
      {"```\n<b>\n![x](y)\n", "unclosed code fence"},
  };
  for (const auto& [reply, reason] : cases) {
    const auto result = validate_structured_reply(reply);
    ASSERT_FALSE(result.ok()) << reply;
    EXPECT_EQ(result.error(), reason) << reply;
  }
}

TEST(MarkdownSubset, SizeLimits) {
  // The byte limit is inclusive, and text without a line break stays one part however long it is.
  std::string exact(65536, 'a');
  const auto at_limit = validate_structured_reply(exact);
  ASSERT_TRUE(at_limit.ok()) << at_limit.error();
  EXPECT_EQ(at_limit.value().size(), 1u);

  // Both replies give 512 parts: 512 lines of one, and 256 lines of two, as "**a** b" splits into
  // a bold "a" and a plain " b". The limit counts parts, not lines.
  for (const std::string& reply : {md_lines(512, "line"), md_lines(256, "**a** b")}) {
    const auto most = validate_structured_reply(reply);
    ASSERT_TRUE(most.ok()) << most.error();
    EXPECT_EQ(most.value().size(), 512u);
  }

  // Starts one below the limit, so the first push fills the last place and the second must fail.
  // The final size shows that the refused part was not added.
  std::vector<RichPart> parts(511);
  EXPECT_TRUE(push_structured_part(parts, RichPart{}).ok());
  const Status full = push_structured_part(parts, RichPart{});
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), "too many structured parts");
  EXPECT_EQ(parts.size(), 512u);
}

// Boundaries are compared as well as text, so "**a *b" must give two plain segments, "*" and "*a
// *b", not one. A closing mark after a space does not count, as in "**x **". A link needs a
// closed, non-empty address without spaces, and takes on the marks open around it, as "in" does in
// "*it [in](u) it*".
TEST(MarkdownSubset, InlineMarks) {
  const std::vector<std::pair<std::string, std::vector<InlineSegment>>> cases = {
      {"**bold** and *it*", {md_seg("bold", "b"), md_seg(" and "), md_seg("it", "i")}},
      {"a ** b", {md_seg("a ** b")}},
      {"**never closed", {md_seg("**never closed")}},
      {"*never closed", {md_seg("*never closed")}},
      {"**a *b", {md_seg("*"), md_seg("*a *b")}},  // italic still open at the end comes back as text
      {"~~gone~~ kept", {md_seg("gone", "s"), md_seg(" kept")}},
      {"~~a **b *c", {md_seg("~~a *"), md_seg("*b *c")}},
      {"**a*", {md_seg("*"), md_seg("a", "i")}},
      {"***x***", {md_seg("x", "bi")}},
      {"a * b * c", {md_seg("a * b * c")}},
      {"**x **", {md_seg("**x **")}},
      {"[site](u1)", {md_seg("site", "", "u1")}},
      {"[a b](has space)", {md_seg("[a b](has space)")}},
      {"[x]y", {md_seg("[x]y")}},
      {"[x]()", {md_seg("[x]()")}},
      {"[x](u", {md_seg("[x](u")}},
      {"see [**b**](u) now", {md_seg("see "), md_seg("b", "b", "u"), md_seg(" now")}},
      {"*it [in](u) it*", {md_seg("it ", "i"), md_seg("in", "i", "u"), md_seg(" it", "i")}},
      {"[[a]](u)", {md_seg("[[a]](u)")}},
      {"[[a](u)", {md_seg("a", "", "u")}},
      {"[a [b](u)", {md_seg("a b", "", "u")}},
      {"\u00e9**\u00fc**", {md_seg("\u00e9"), md_seg("\u00fc", "b")}},
      {"", {}},
  };
  for (const auto& [text, segments] : cases) EXPECT_EQ(parse_inline_marks(text), segments) << text;
}

}  // namespace
}  // namespace quillon
