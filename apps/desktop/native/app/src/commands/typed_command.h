// The main window's typed command: a command text run on the live session with the whole handling
// around it, and the retry of a failed language-model step.
//
//   command(app, "undo")  -> ["nothing_to_undo"]
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>

#include "ai/t3_jobs.h"
#include "app/application.h"
#include "commands/outcome_handlers.h"
#include "target_apps/clipboard.h"
#include "util/result.h"

namespace quillon {

// Runs `text` as a command on the live session (the command word optional) and answers its outcomes
// as a JSON array. Before: the built-in values refreshed (the clipboard only when the text mentions
// it) and the last capture and commit loaded. After: the document published, then through `handlers`
// the telemetry and `notices`, the language-model wave and the side effects, then a save requested.
// A text that is no command answers outcomes such as `parse_error`; the call itself never fails.
Result<std::string> command(const Application& app, std::string_view text, SessionOutcomeHandlers& handlers,
                            ClipboardReader& clipboard, const std::tm& now);
// The same with the program's handlers and clipboard at the current local time.
Result<std::string> command(const Application& app, std::string_view text);

// Starts the failed language-model step `seq` again: under "session lock" the first event with that seq,
// when it is a failed tier-3 op, becomes pending, and one worker runs its job (ai/t3_jobs.h) in this
// session with `services`, then asks for a save. Answers whether it started a retry.
Result<bool> retry_t3(const Application& app, std::uint64_t seq, const T3JobServices& services);
// The same with the program's model, wait and log.
Result<bool> retry_t3(const Application& app, std::uint64_t seq);

}  // namespace quillon
