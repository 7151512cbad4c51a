/*
 * Checks which runs count as needing rich text, and that the shared Rendering treats the plain
 * form and the rich copies as separate choices. Most expected texts come from the renderers
 * themselves, so the tests pin which form is chosen rather than its exact wording; only the HTML
 * is compared with a literal.
 */
#include "target_apps/rendering.h"

#include <gtest/gtest.h>

#include "render/plain_text.h"
#include "render/run_blocks.h"
#include "core_testing/test_runs.h"

namespace quillon {
namespace {

TEST(Rendering, OnlyLinksAndMarksBeyondQuotesListsAndVerbatimNeedRichText) {
  struct Case {
    const char* name;
    std::vector<DocRun> runs;
    bool rich;
  };
  // The third case puts a quote and a list on one run and still expects false, so nesting alone is
  // no reason for rich copies.
  const Case cases[] = {
      {"no runs", {}, false},
      {"words", {run("hello"), run("there")}, false},
      {"quoted, listed, verbatim", {run("a", 0, 0, {BlockKind{K::Quote}, BlockKind{K::List}}), run("b", 1, 0, {BlockKind{K::Verbatim}})}, false},
      {"a link", {run("site", 0, 0, {}, 1, "https://example.org")}, true},
      {"a heading", {run("Title", 0, 0, {BlockKind{K::Heading, 1}})}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(runs_need_rich_text(c.runs), c.rich);
  }
}

TEST(Rendering, TheProgramRendersForTheProfile) {
  // The heading makes the Markdown differ from the clean prose, so the comparisons below can tell
  // the two forms apart.
  const std::vector<DocRun> heading = {run("Title", 0, 0, {BlockKind{K::Heading, 1}}), run("body", 1)};
  const std::vector<DocRun> words = {run("hello"), run("there")};
  Rendering& program = rendering();

  const RenderedText markdown = program.render_rich_text(heading, PlainFormat::Markdown, RichFormat::None);
  EXPECT_EQ(markdown.plain, render_markdown(heading));
  EXPECT_NE(markdown.plain, render_plain_text(heading));
  EXPECT_FALSE(markdown.rtf || markdown.html);

  const RenderedText rich = program.render_rich_text(heading, PlainFormat::Clean, RichFormat::RtfHtml);
  EXPECT_EQ(rich.plain, render_plain_text(heading));
  EXPECT_EQ(rich.rtf, render_rtf_document(heading));
  EXPECT_EQ(rich.html, "<h1>Title</h1><p>body</p>");

  const RenderedText plain = program.render_rich_text(words, PlainFormat::Markdown, RichFormat::RtfHtml);
  EXPECT_EQ(plain.plain, render_plain_text(words)) << "plain words are the same text in either form";
  EXPECT_FALSE(plain.rtf || plain.html) << "plain words need no rich copies";
}

}  // namespace
}  // namespace quillon
