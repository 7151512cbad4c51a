// Text for another application in the form that application reads best: clean prose or Markdown as the
// plain text, with RTF and HTML copies beside it where the target takes rich text. The choice comes
// from the target's format profile (records/format_profile.h). Callers go through `rendering()`; tests
// hand theirs a RecordingRendering.
#pragma once

#include <vector>

#include "fold/doc_view.h"
#include "records/format_profile.h"
#include "target_apps/insertion.h"

namespace quillon {

// Whether the runs say more than plain text can: a link, or a mark other than quotation, list or
// verbatim (a heading, emphasis, code...). Without such a run every profile gets the plain text alone.
bool runs_need_rich_text(const std::vector<DocRun>& runs);

class Rendering {
 public:
  virtual ~Rendering() = default;

  // The formed document's runs as `plain` prose or Markdown, with RTF and HTML copies when `rich` asks
  // for them and the runs need more than plain text.
  virtual RenderedText render_rich_text(const std::vector<DocRun>& runs, PlainFormat plain, RichFormat rich) = 0;
};

// The program's rendering: clean text or Markdown; it writes no RTF or HTML copies yet, so every target
// receives the plain form alone.
Rendering& rendering();

}  // namespace quillon
