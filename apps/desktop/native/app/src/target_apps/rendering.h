// Text for another application in the form that application reads best: clean prose or Markdown as the
// plain text, with RTF and HTML copies beside it where the target takes rich text. The choice comes
// from the target's format profile (records/format_profile.h). Callers go through `rendering()`; tests
// hand theirs a RecordingRendering.
#pragma once

#include <vector>

#include "fold/doc_view.h"
#include "records/format_profile.h"
#include "render/rich_document.h"
#include "target_apps/insertion.h"

namespace quillon {

class Rendering {
 public:
  virtual ~Rendering() = default;

  // The formed document's runs as `plain` prose or Markdown, with RTF and HTML copies when `rich` asks
  // for them and the runs need more than plain text.
  virtual RenderedText render_rich_text(const std::vector<DocRun>& runs, PlainFormat plain, RichFormat rich) = 0;
};

// The runs rendered for a target with `profile`.
RenderedText render_for_profile(const std::vector<DocRun>& runs, const FormatProfile& profile);

// The program's rendering.
Rendering& rendering();

}  // namespace quillon
