// The program's lens: reads on the program's desktop, the pill controller's environment for the rest.
#include <chrono>
#include <thread>

#include "program/program_desktop.h"
#include "lens/lens_capture.h"
#include "lens/lens_read.h"
#include "lens/lens_text.h"
#include "lens/lens_write.h"
#include "pill/pill_environment.h"
#include "records/format_profile.h"
#include "target_apps/lens.h"

namespace quillon {
namespace {

std::optional<std::string> program_copy_probe(const PillEnvironment& env) {
  // Held until lens_copy_probe returns, so the clipboard and key layers outlive the probe even if
  // the program's slot is emptied meanwhile.
  const auto desktop = program_desktop();
  if (!desktop) {
    env.log("lens: copy probe failed: no X11 desktop");
    return std::nullopt;
  }
  const target::TargetDesktop layers = layers_of(*desktop);
  const std::optional<FrontApp> front = targets_of(*desktop).front_app();
  // Having no front application counts as not being a terminal.
  const bool terminal = front && is_terminal_class(front->bundle_id);
  // A plain sleep: the probe's 26 reads are bounded and the summon read is never stopped halfway.
  const target::KeySleep sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
  return lens_copy_probe(layers.clipboard, layers.keys, terminal, sleep, env.log);
}

// Has no fields: the methods that need the pill environment fetch it at each call, so the one
// instance below can serve every caller.
class DesktopLens final : public LensOperations {
 public:
  void read_at_summon(const SummonReadRequest& request, SummonReadSender reply) override {
    const PillEnvironment& env = program_pill_environment();
    // The copy probe is passed as a function, which leaves it to summon_ax_read whether the
    // clipboard route is taken at all.
    SummonRead read = summon_ax_read(request, *env.targets, [&env] { return program_copy_probe(env); }, env.log);
    (void)reply.send(std::move(read));
  }
  void capture_selection(const Application& app) override { lens_capture_selection(app, program_pill_environment()); }
  std::string restore_original_words(const LensRead& capture, const std::vector<std::string>& paragraphs) override {
    std::optional<LensOriginal> original = lens_original_of(capture);
    if (!original) {
      original.emplace();
      original->raw = capture.text;
    }
    return lens_restore_original_lines(*original, paragraphs);
  }
  void lens_write(const Application& app, LensWriteJob job) override {
    lens_write_job(app, program_pill_environment(), std::move(job));
  }
};

}  // namespace

LensOperations& lens_operations() {
  static DesktopLens lens;
  return lens;
}

}  // namespace quillon
