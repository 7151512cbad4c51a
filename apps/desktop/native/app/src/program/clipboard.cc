#include "target_apps/clipboard.h"

namespace quillon {

namespace {

// The desktop clipboard is owned by the shell's main thread, which offers no read to other threads
// yet; the value reads as absent, which a command reports as an unset value.
class NoClipboard final : public ClipboardReader {
 public:
  std::optional<std::string> read_text() override { return std::nullopt; }
};

}  // namespace

ClipboardReader& clipboard_reader() {
  static NoClipboard clipboard;
  return clipboard;
}

}  // namespace quillon
