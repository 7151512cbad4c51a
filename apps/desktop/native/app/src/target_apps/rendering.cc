#include "target_apps/rendering.h"

#include "render/plain_text.h"
#include "render/run_blocks.h"

namespace quillon {

bool runs_need_rich_text(const std::vector<DocRun>& runs) {
  for (const DocRun& run : runs) {
    if (run.link) return true;
    for (const BlockKind& mark : run.marks) {
      if (mark.kind != BlockKind::Quote && mark.kind != BlockKind::List && mark.kind != BlockKind::Verbatim) {
        return true;
      }
    }
  }
  return false;
}

namespace {

class PlainRendering final : public Rendering {
 public:
  RenderedText render_rich_text(const std::vector<DocRun>& runs, PlainFormat plain, RichFormat) override {
    RenderedText text;
    text.plain = plain == PlainFormat::Markdown && runs_need_rich_text(runs) ? render_markdown(runs)
                                                                             : render_plain_text(runs);
    return text;
  }
};

}  // namespace

Rendering& rendering() {
  static PlainRendering plain;
  return plain;
}

}  // namespace quillon
