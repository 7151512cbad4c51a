// A rendering in the test's hands: it records the choices it was asked for and answers the runs' plain
// text, with stand-in RTF and HTML copies whenever the rich choice asks for them. Thread-safe. Test
// code only.
#pragma once

#include <string>

#include "platform_testing/call_record.h"
#include "render/plain_text.h"
#include "target_apps/rendering.h"

namespace quillon::test {

class RecordingRendering final : public Rendering, public CallRecord {
 public:
  // One line per call: "render {clean|markdown} {none|rtf_html}".
  RenderedText render_rich_text(const std::vector<DocRun>& runs, PlainFormat plain, RichFormat rich) override {
    record(std::string("render ") + (plain == PlainFormat::Markdown ? "markdown" : "clean") + " " +
           (rich == RichFormat::RtfHtml ? "rtf_html" : "none"));
    RenderedText text;
    text.plain = render_plain_text(runs);
    if (rich == RichFormat::RtfHtml) {
      text.rtf = "{\\rtf1 " + text.plain + "}";
      text.html = "<p>" + text.plain + "</p>";
    }
    return text;
  }
};

}  // namespace quillon::test
