// The reading side of the lens: the body of `ql-summon-ax`, which reads the focused field and, when
// the lens applies, the selection by the strategy the summon chose, and the copy probe that reads a
// selection through the clipboard. Neither ever logs the selected text itself.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pill_interface/summon_read.h"
#include "target/clipboard.h"
#include "target/keys.h"
#include "target_apps/target_apps.h"

namespace quillon {

using LensLog = std::function<void(std::string_view line)>;

// At most this many change-count reads, 10 ms apart, wait for the copy to land.
inline constexpr int kCopyProbeReads = 26;
inline constexpr std::chrono::milliseconds kCopyProbePoll{10};

// Copies the selection of the window with the keyboard (Ctrl+C; Ctrl+Shift+C in a terminal, where
// Ctrl+C interrupts the program) and reads it from the clipboard. The user's clipboard is given back
// at once when the copy was the only write; a write by anyone else in between wins and is left alone,
// and no text is taken then. None when nothing was copied within 26 reads, the text is empty, or the
// key could not be posted (logged).
std::optional<std::string> lens_copy_probe(target::Clipboard& clipboard, target::KeyPoster& keys, bool terminal,
                                           const target::KeySleep& sleep, const LensLog& log);

// The plain text the clipboard items carry, if any.
std::optional<std::string> clipboard_plain_text(const target::ClipboardItems& items);

// Everything one summon read finds: the field (pin, caret when asked, secure state) and the lens
// selection by the request's strategy, size-checked and with its line breaks normalised. `copy_probe`
// runs only for the copy strategy.
SummonRead summon_ax_read(const SummonReadRequest& request, TargetApps& targets,
                          const std::function<std::optional<std::string>()>& copy_probe, const LensLog& log);

}  // namespace quillon
