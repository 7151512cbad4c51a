#include "target_apps/lens.h"

#include "target_apps/target_apps.h"

namespace quillon {
namespace {

// The program reads no selection yet: the summon's read is the focused field only, the lens never
// captures anything, and a replacement is the new text's paragraphs as they stand.
class FieldOnlyLens final : public LensOperations {
 public:
  void read_at_summon(const SummonReadRequest& request, SummonReadSender reply) override {
    FieldRead field = target_apps().read_field_pin(false, request.want_caret);
    SummonRead read;
    read.caret = field.caret;
    read.pin = std::move(field.pin);
    read.secure = field.secure;
    (void)reply.send(std::move(read));
  }
  void capture_selection(const Application&) override {}
  std::string restore_original_words(const LensRead&, const std::vector<std::string>& paragraphs) override {
    std::string text;
    for (const std::string& paragraph : paragraphs) {
      if (!text.empty()) text += "\n\n";
      text += paragraph;
    }
    return text;
  }
};

}  // namespace

LensOperations& lens_operations() {
  static FieldOnlyLens lens;
  return lens;
}

}  // namespace quillon
