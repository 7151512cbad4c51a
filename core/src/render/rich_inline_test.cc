/*
 * Checks the inline renderers and the two escapers by exact string comparison. One table of runs
 * goes through both render_rtf_runs and render_html_runs, so each row pins the two flavours for
 * the same input; the escapers are then called directly with the characters they treat specially.
 * Expected strings are ordinary literals, so a backslash in the output is written doubled.
 */
#include "render/rich_inline.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core_testing/test_runs.h"

namespace quillon {
namespace {

const std::string kInlineLink = "https://example.org/a";

TEST(RichInline, RendersABlocksSpans) {
  struct Case {
    const char* name;
    std::vector<DocRun> runs;
    std::string rtf;
    std::string html;
  };
  // Adjacent runs with equal style and link form one span, so "a b" gets a single anchor and its
  // address appears once. A refused address still shows in the RTF column, where it is only text;
  // the HTML column keeps the words and their style.
  const std::vector<Case> cases = {
      {"empty block", {}, "", ""},
      {"plain words", {run("a"), run("b"), run("c")}, "a b c", "a b c"},
      {"bold, italic and struck",
       {run("w", 0, 0, {K::Strike, K::Italic, K::Bold})},
       "{\\b \\i \\strike w}",
       "<strong><em><s>w</s></em></strong>"},
      {"styled span then plain span",
       {run("a", 0, 0, {K::Bold}), run("b", 0, 0, {K::Bold}), run("c")},
       "{\\b a b} c",
       "<strong>a b</strong> c"},
      {"linked styled span", {run("w", 0, 0, {K::Italic}, 1, kInlineLink)}, "{\\i w (" + kInlineLink + ")}",
       "<a href=\"" + kInlineLink + "\"><em>w</em></a>"},
      {"linked plain span", {run("a", 0, 0, {}, 1, kInlineLink), run("b", 0, 0, {}, 1, kInlineLink)}, "a b (" + kInlineLink + ")",
       "<a href=\"" + kInlineLink + "\">a b</a>"},
      {"link address escaped",
       {run("w", 0, 0, {}, 1, "https://x.org/?a=1&b=\"{}\"")},
       "w (https://x.org/?a=1&b=\"\\{\\}\")",
       "<a href=\"https://x.org/?a=1&amp;b=&quot;{}&quot;\">w</a>"},
      // Links from a model's reply must not become script or data anchors in a pasted document.
      {"javascript link is not an anchor",
       {run("w", 0, 0, {K::Bold}, 1, "javascript:alert(1)")},
       "{\\b w (javascript:alert(1))}",
       "<strong>w</strong>"},
      {"data link is not an anchor",
       {run("a", 0, 0, {}, 1, "data:text/html,<b>"), run("b", 0, 0, {}, 1, "data:text/html,<b>")},
       "a b (data:text/html,<b>)",
       "a b"},
      {"braces and backslashes are RTF's, angle brackets HTML's",
       {run("{x}"), run("a\\b"), run("<i>")},
       "\\{x\\} a\\\\b <i>",
       "{x} a\\b &lt;i&gt;"},
  };
  for (const Case& c : cases) {
    const std::vector<const DocRun*> block = refs(c.runs);
    EXPECT_EQ(render_rtf_runs(block), c.rtf) << c.name;
    EXPECT_EQ(render_html_runs(block), c.html) << c.name;
  }
}

TEST(RichInline, RtfEscapeWritesUtf16UnitsSigned) {
  struct Case {
    std::string text;
    std::string rtf;
  };
  // Units above 32767 wrap to negative: U+2014 is 8212 and stays, U+FFFD is 65533 and becomes -3.
  // U+1F600 splits into the surrogates 55357 and 56832, written as -10179 and -8704.
  for (const Case& c : {
           Case{"caf\u00e9", "caf\\u233?"},
           Case{"a\u2014b", "a\\u8212?b"},
           Case{"\ufffd", "\\u-3?"},
           Case{"\U0001F600", "\\u-10179?\\u-8704?"},
           Case{"\xff", "\\u-3?"},  // an invalid byte
           Case{"tab\there\nline ~'\"", "tab\there\nline ~'\""},
       }) {
    EXPECT_EQ(rtf_escape(c.text), c.rtf) << c.text;
  }
}

TEST(RichInline, HtmlEscapeOnlyMarkupCharacters) {
  // The apostrophe and the non-ASCII characters must come through unchanged.
  EXPECT_EQ(html_escape("\"a\" & <b> it's caf\u00e9 \U0001F600"),
            "&quot;a&quot; &amp; &lt;b&gt; it's caf\u00e9 \U0001F600");
}

}  // namespace
}  // namespace quillon
