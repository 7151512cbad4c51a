/*
 * Pins the three stages of run rendering: runs grouped into blocks, a block's runs merged into
 * styled spans, and the whole list written as Markdown. Blocks are first turned into short strings
 * by describe, so a failed comparison reads as a list of lines; spans are compared field by field
 * through their own equality, and Markdown as complete strings. The tables are the place to add a
 * case when a grouping or separator rule changes.
 */
#include "render/run_blocks.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_testing/test_runs.h"

namespace quillon {
namespace {

const std::string kBlockLink = "https://example.org/a";

// A block as "kind[ #number][ break][ quoted]: texts", e.g. "numbered #2 break: buy milk".
std::string describe(const RunBlock& block) {
  // The variant holds one alternative, so exactly one of the following tests sets the prefix and
  // their order does not matter.
  std::string out;
  if (std::holds_alternative<LineKind::Paragraph>(block.kind.value)) out = "para";
  if (std::holds_alternative<LineKind::Code>(block.kind.value)) out = "code";
  if (std::holds_alternative<LineKind::Divider>(block.kind.value)) out = "divider";
  if (const auto* h = std::get_if<LineKind::Heading>(&block.kind.value)) out = "h" + std::to_string(h->level);
  if (const auto* item = std::get_if<LineKind::Item>(&block.kind.value)) {
    // An Item's list is List, Numbered or Check, so whatever is not one of the first two is a
    // check item.
    out = item->list.kind == K::List ? "list" : item->list.kind == K::Numbered ? "numbered" : "check";
  }
  // Items count from 1 and other blocks keep 0, so 0 can stand for "no number".
  if (block.number != 0) out += " #" + std::to_string(block.number);
  if (block.para_break) out += " break";
  if (block.quoted) out += " quoted";
  out += ":";
  for (const DocRun* r : block.runs) out += " " + r->text;
  return out;
}

TEST(RunBlocks, GroupsRunsIntoBlocks) {
  struct Case {
    const char* name;
    std::vector<DocRun> runs;
    std::vector<std::string> blocks;
  };
  // After the text, a run's arguments are paragraph, line, marks and utterance. In the precedence
  // row the levels 7 and 0 clamp to 3 and 1, and "e" is a check item because the last list mark
  // wins. Its breaks appear although the paragraph stays 0: a change of heading level, code or
  // divider also sets para_break. A list item and a plain line have the same shape, so "f" has
  // none.
  const std::vector<Case> cases = {
      {"no runs", {}, {}},
      {"line kind precedence",
       {run("a", 0, 0, {K::heading(2), K::Divider}), run("b", 0, 1, {K::List, K::heading(7)}),
        run("c", 0, 2, {K::Numbered, K::Code}), run("d", 0, 3, {K::Code, K::heading(0)}),
        run("e", 0, 4, {K::Numbered, K::Check}), run("f", 0, 5, {K::Quote, K::Bold, K::Verbatim})},
       {"divider: a", "h3 break: b", "code break: c", "h1 break: d", "check #1 break: e", "para quoted: f"}},
      {"plain words of one line join across utterances, lines do not",
       {run("a", 0, 0, {}, 1), run("b", 0, 0, {}, 2), run("c", 0, 1, {}, 2), run("d", 2, 0, {}, 2)},
       {"para: a b", "para: c", "para break: d"}},
      {"a change of quotation splits without a paragraph break",
       {run("a"), run("b", 0, 0, {K::Quote}), run("c")},
       {"para: a", "para quoted: b", "para: c"}},
      {"an item is one utterance; numbering runs on across paragraphs",
       {run("a", 0, 0, {K::Numbered}, 1), run("b", 0, 0, {K::Numbered}, 1), run("c", 0, 0, {K::Numbered}, 2),
        run("d", 1, 0, {K::Numbered}, 3)},
       {"numbered #1: a b", "numbered #2: c", "numbered #3 break: d"}},
      {"numbering restarts after another list kind or a plain line",
       {run("a", 0, 0, {K::Numbered}), run("b", 0, 1, {K::List}), run("c", 0, 2, {K::Numbered}), run("d", 0, 3),
        run("e", 0, 4, {K::Numbered})},
       {"numbered #1: a", "list #1: b", "numbered #1: c", "para: d", "numbered #1: e"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    // The blocks hold pointers into c.runs, which the table keeps alive while they are described.
    for (const RunBlock& block : build_runs(c.runs)) got.push_back(describe(block));
    EXPECT_EQ(got, c.blocks) << c.name;
  }
}

TEST(RunBlocks, StyledSpansSplitOnStyleOrLink) {
  // Quote is not among the compared flags, so "b" joins "a" despite its extra mark. "f" has the
  // same flags as "e" and splits off only because its address differs.
  const std::vector<DocRun> runs = {
      run("a", 0, 0, {K::Bold, K::Italic}), run("b", 0, 0, {K::Italic, K::Quote, K::Bold}),  // mark order is free
      run("c", 0, 0, {K::Bold}),
      run("d", 0, 0, {}, 1, kBlockLink), run("e", 0, 0, {}, 1, kBlockLink), run("f", 0, 0, {}, 1, kBlockLink + "x"), run("g"),
      run("h", 0, 0, {K::Strike})};
  // The fields are text, link, bold, italic and strike, in that order.
  const std::vector<StyledSpan> expected = {
      {"a b", std::nullopt, true, true, false}, {"c", std::nullopt, true, false, false},
      {"d e", kBlockLink, false, false, false},          {"f", kBlockLink + "x", false, false, false},
      {"g", std::nullopt, false, false, false}, {"h", std::nullopt, false, false, true}};
  EXPECT_EQ(styled_spans(refs(runs)), expected);
}

TEST(Markdown, RendersBlocks) {
  struct Case {
    const char* name;
    std::vector<DocRun> runs;
    std::string markdown;
  };
  // Separators depend on both neighbours: a plain line after an item needs a blank line, while an
  // item after a plain line needs only one break. In the fence row "x" and "=" share a line and
  // become "x ="; "y" is a block of its own because it is quoted, but has the same shape, so one
  // break separates it and the fence stays open. "after" changes the shape, so the fence closes
  // first and the blank line follows.
  const std::vector<Case> cases = {
      {"no runs", {}, ""},
      {"two lines of one paragraph, then a paragraph", {run("a"), run("b", 0, 1), run("c", 1)}, "a\nb\n\nc"},
      {"plain line after a list item; list item after a plain line",
       {run("a", 0, 0, {K::List}), run("b", 0, 1), run("c", 0, 2, {K::List})},
       "- a\n\nb\n- c"},
      {"numbered items continue across a paragraph break",
       {run("a", 0, 0, {K::Numbered}, 1), run("b", 0, 0, {K::Numbered}, 2), run("c", 0, 0, {K::Numbered}, 3),
        run("d", 1, 0, {K::Numbered}, 4)},
       "1. a\n2. b\n3. c\n\n4. d"},
      {"two utterances in a bullet line are two items",
       {run("a", 0, 0, {K::List}, 1), run("b", 0, 0, {K::List}, 1), run("c", 0, 0, {K::List}, 2)},
       "- a b\n- c"},
      {"check item", {run("a", 0, 0, {K::Check})}, "- [ ] a"},
      {"heading levels clamp", {run("a", 0, 0, {K::heading(0)}), run("b", 1, 0, {K::heading(5)})}, "# a\n\n### b"},
      {"quoted heading", {run("Title", 0, 0, {K::Quote, K::heading(2)})}, "> ## Title"},
      {"quotes: a quoted line joins, the plain line after it stands apart",
       {run("a"), run("b", 0, 0, {K::Quote}), run("c")},
       "a\n> b\n\nc"},
      {"code fence closes before the next block; quoted code gets no quote marker; styles ignored",
       {run("intro"), run("x", 0, 1, {K::Code, K::Bold}), run("=", 0, 1, {K::Code}),
        run("y", 0, 2, {K::Quote, K::Code}), run("after", 0, 3)},
       "intro\n\n```\nx =\ny\n```\n\nafter"},
      {"code fence closes at the end", {run("x", 0, 0, {K::Code})}, "```\nx\n```"},
      {"divider between lines of one paragraph", {run("a"), divider(0, 1), run("b", 0, 2)}, "a\n\n---\n\nb"},
      {"one link for adjacent words of equal style",
       {run("a", 0, 0, {K::Bold}, 1, kBlockLink), run("b", 0, 0, {K::Bold}, 1, kBlockLink), run("c", 0, 0, {}, 1, kBlockLink)},
       "[**a b**](" + kBlockLink + ") [c](" + kBlockLink + ")"},
      {"styles nest strike, italic, bold, link from the inside",
       {run("w", 0, 0, {K::Strike, K::Bold, K::Italic}, 1, kBlockLink)},
       "[***~~w~~***](" + kBlockLink + ")"},
      {"bold word then plain word; dictated markup is not escaped",
       {run("a", 0, 0, {K::Bold}), run("*b*"), run("[c]"), run("#d")},
       "**a** *b* [c] #d"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_markdown(c.runs), c.markdown) << c.name;
}

}  // namespace
}  // namespace quillon
