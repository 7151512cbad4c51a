#include "target_apps/lens.h"

#include "pill/pill_delivery.h"
#include "pill/pill_environment.h"
#include "target_apps/target_apps.h"

namespace quillon {
namespace {

// The program reads no selection yet: the summon's read is the focused field only, the lens never
// captures anything, a replacement is the new text's paragraphs as they stand, and a write fails
// with a text that says why while the pill keeps the words.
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
  void lens_write(const Application& app, LensWriteJob job) override {
    const PillEnvironment& env = program_pill_environment();
    const std::string error = "replacing a selection is not available in this build";
    env.log("lens commit failed: " + error);
    pill_show_write_failure(app, env, job.attempt, job.report, "insert_failed", error, job.replacement,
                            job.archive_failed);
  }
};

}  // namespace

LensOperations& lens_operations() {
  static FieldOnlyLens lens;
  return lens;
}

}  // namespace quillon
