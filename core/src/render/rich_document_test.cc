/*
 * Checks the RTF and HTML writers against literal output, then the choice of forms a target
 * receives. The first two tests fix the exact strings, from the empty document to blocks that
 * share or interrupt elements. The last test compares with the renderers themselves, so it covers
 * only which form is chosen and not how that form looks.
 */
#include "render/rich_document.h"

#include <gtest/gtest.h>

#include "render/plain_text.h"
#include "render/run_blocks.h"
#include "core_testing/test_runs.h"

namespace quillon {
namespace {

// A second copy of the header, because the renderer's own constant is local to its source file. A
// change to fonts or size there must be repeated here.
const std::string kHeader = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0 Helvetica;}{\\f1 Menlo;}}\\f0\\fs24 ";

// An empty document is still a complete RTF group, header plus closing brace, whereas the HTML
// fragment is an empty string.
TEST(RichDocument, RtfHeaderIsSeventySixCharacters) {
  EXPECT_EQ(kHeader.size(), 76u);
  EXPECT_EQ(render_rtf_document({}), kHeader + "}");
  EXPECT_EQ(render_html_document({}), "");
}

TEST(RichDocument, BlocksAsRtfAndHtml) {
  // Shared by the two rows that need a level 2 heading, which expect size 30 in RTF and an h2
  // element in HTML.
  const BlockKind h2 = BlockKind::heading(2);
  struct Case {
    const char* name;
    std::vector<DocRun> runs;
    std::string rtf;  // after the header, before the closing brace
    std::string html;
  };
  // Both outputs come from the same runs but differ in kind. Item numbers are written into the RTF
  // and left out of the HTML, and a link's address follows its words in RTF but becomes an anchor
  // in HTML. "Title" and "body" share a paragraph and still get two \par, since a heading and
  // plain text have different shapes. With code on both sides of a quotation's start, the code
  // element must close before the quotation opens and open again inside it.
  const Case cases[] = {
      {"paragraphs", {run("one"), run("two", 1)}, "one\\par \\par two", "<p>one</p><p>two</p>"},
      {"lines of one paragraph", {run("one"), run("two", 0, 1)}, "one\\par two", "<p>one<br>two</p>"},
      {"two numbered items then a bullet",
       {run("a", 0, 0, {K::Numbered}), run("b", 0, 1, {K::Numbered}), run("c", 0, 2, {K::List})},
       "\\li360 1. a\\li0 \\par \\li360 2. b\\li0 \\par \\li360 \\u8226? c\\li0 ",
       "<ol><li>a</li><li>b</li></ol><ul><li>c</li></ul>"},
      {"a check item", {run("buy"), run("milk", 0, 0, {}), run("now", 1, 0, {K::Check})},
       "buy milk\\par \\par \\li360 \\u9744? now\\li0 ", "<p>buy milk</p><ul><li>\u2610 now</li></ul>"},
      {"headings of three levels",
       {run("Big", 0, 0, {BlockKind::heading(1)}), run("Mid", 1, 0, {h2}), run("Small", 2, 0, {BlockKind::heading(3)})},
       "{\\b\\fs36 Big}\\par \\par {\\b\\fs30 Mid}\\par \\par {\\b\\fs26 Small}", "<h1>Big</h1><h2>Mid</h2><h3>Small</h3>"},
      {"a heading, then its paragraph", {run("Title", 0, 0, {h2}), run("body", 0, 1)},
       "{\\b\\fs30 Title}\\par \\par body", "<h2>Title</h2><p>body</p>"},
      {"code lines share one element, escaped and unstyled",
       {run("x", 0, 0, {K::Code}), run("<y>", 0, 0, {K::Code, K::Bold}), run("{z}", 0, 1, {K::Code}), run("after", 1)},
       "{\\f1 x <y>}\\par {\\f1 \\{z\\}}\\par \\par after",
       "<pre><code>x &lt;y&gt;\n{z}</code></pre><p>after</p>"},
      {"a divider between paragraphs", {run("a"), divider(1), run("b", 2)},
       "a\\par \\par \\emdash\\emdash\\emdash \\par \\par b", "<p>a</p><hr><p>b</p>"},
      {"a quotation inside prose",
       {run("said"), run("hello", 1, 0, {K::Quote}), run("there", 1, 1, {K::Quote}), run("end", 2)},
       "said\\par \\par \\li360 hello\\li0 \\par \\li360 there\\li0 \\par \\par end",
       "<p>said</p><blockquote><p>hello<br>there</p></blockquote><p>end</p>"},
      {"a quotation that ends the document", {run("q", 0, 0, {K::Quote, K::List})},
       "\\li360 \\u8226? q\\li0 ", "<blockquote><ul><li>q</li></ul></blockquote>"},
      {"code lines on both sides of a quotation",
       {run("a", 0, 0, {K::Code}), run("b", 0, 1, {K::Quote, K::Code})},
       "{\\f1 a}\\par \\li360 {\\f1 b}\\li0 ",
       "<pre><code>a</code></pre><blockquote><pre><code>b</code></pre></blockquote>"},
      {"styled words and a link", {run("bold", 0, 0, {K::Bold}), run("site", 0, 0, {}, 1, "https://example.org")},
       "{\\b bold} site (https://example.org)", "<p><strong>bold</strong> <a href=\"https://example.org\">site</a></p>"},
  };
  for (const Case& c : cases) {
    // Adds the row name to failures of both checks below, and the loop goes on to the remaining
    // rows.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render_rtf_document(c.runs), kHeader + c.rtf + "}");
    EXPECT_EQ(render_html_document(c.runs), c.html);
  }
}

// Covers the two options together with the runs' own need: an option has an effect only when the
// runs say more than plain text can.
TEST(RichDocument, RichCopiesOnlyWhenAskedForAndNeeded) {
  // The first two lists need nothing beyond plain text; the numbered and bold ones do, each
  // because of a single kind of mark.
  const std::vector<DocRun> words = {run("hello"), run("there")};
  const std::vector<DocRun> bullets = {run("a", 0, 0, {K::List}), run("b", 0, 1, {K::List})};
  const std::vector<DocRun> numbered = {run("a", 0, 0, {K::Numbered}), run("b", 0, 1, {K::Numbered})};
  const std::vector<DocRun> bold = {run("very", 0, 0, {K::Bold}), run("much")};

  struct Case {
    const char* name;
    // A reference, so the run lists above must outlive the table.
    const std::vector<DocRun>& runs;
    bool markdown, rich_copies;
    // Separate expectations, because Markdown and rich copies are granted independently: bold runs
    // can get either one, both or neither.
    bool expect_markdown, expect_rich;
  };
  const Case cases[] = {
      {"words alone stay plain, even for a rich target", words, false, true, false, false},
      {"words in a markdown target", words, true, false, false, false},
      {"a bullet list alone is plain", bullets, false, true, false, false},
      {"a numbered list gets rich copies", numbered, false, true, false, true},
      {"bold in a markdown target: markdown, no copies", bold, true, false, true, false},
      {"bold in a clean target without copies", bold, false, false, false, false},
      {"bold everywhere", bold, true, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RenderedText text = render_rich_text(c.runs, c.markdown, c.rich_copies);
    // The plain form is present in every row; only its style depends on the options and the runs.
    EXPECT_EQ(text.plain, c.expect_markdown ? render_markdown(c.runs) : render_plain_text(c.runs));
    // Both copies must be present or absent together, never just one of them.
    EXPECT_EQ(text.rtf.has_value(), c.expect_rich);
    EXPECT_EQ(text.html.has_value(), c.expect_rich);
    if (c.expect_rich) {
      EXPECT_EQ(*text.rtf, render_rtf_document(c.runs));
      EXPECT_EQ(*text.html, render_html_document(c.runs));
    }
  }
  // With no runs nothing calls for rich text, so asking for everything still gives an empty plain
  // string and no copies.
  EXPECT_EQ(render_rich_text({}, true, true), RenderedText{});
}

}  // namespace
}  // namespace quillon
