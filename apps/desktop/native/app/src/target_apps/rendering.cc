/*
 * Reduces a target's format profile to two yes-or-no choices for the rich text renderer; the
 * shared Rendering packs its arguments into a profile, so both ways in give the same text.
 */
#include "target_apps/rendering.h"

namespace quillon {

RenderedText render_for_profile(const std::vector<DocRun>& runs, const FormatProfile& profile) {
  return render_rich_text(runs, profile.plain == PlainFormat::Markdown, profile.rich == RichFormat::RtfHtml);
}

namespace {

class DocumentRendering final : public Rendering {
 public:
  RenderedText render_rich_text(const std::vector<DocRun>& runs, PlainFormat plain, RichFormat rich) override {
    return render_for_profile(runs, FormatProfile{plain, rich});
  }
};

}  // namespace

Rendering& rendering() {
  static DocumentRendering document;
  return document;
}

}  // namespace quillon
