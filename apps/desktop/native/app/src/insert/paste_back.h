// "Send to the previous app": the live session's formed text pasted into the application the user
// left for the main window. The main window is hidden, and a worker waits 350 ms for the previous
// application to come back to the front, renders the text for it, puts it on the clipboard and
// presses the paste keys. The clipboard is not given back: on every refusal the text stays on it, and
// each refusal says so.
#pragma once

#include <chrono>
#include <functional>
#include <stop_token>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "fold/doc_view.h"
#include "insert/pasteboard.h"
#include "records/format_profile.h"
#include "target/target_desktop.h"

namespace quillon {

inline constexpr std::chrono::milliseconds kPasteBackDelay{350};

inline constexpr std::string_view kPasteBackNeedsPermission =
    "grant Accessibility in your desktop's settings to paste \u2014 the text IS on the clipboard";

// What the paste-back worker reaches: the desktop, its wait (tests decide when it ends), the log and
// the app_error event.
struct PasteBackServices {
  std::function<std::optional<target::TargetDesktop>()> desktop;  // none: the desktop cannot be reached
  StopWait wait;
  LogSink log;
  std::function<void(std::string_view)> app_error;
};

struct PasteBackJob {
  std::vector<DocRun> runs;
  FormatOverrides overrides;
};

// The worker's body: one attempt after the wait; a stop request during the wait ends it unsent.
void paste_back(const PasteBackJob& job, const PasteBackServices& services, std::stop_token stop);

// Takes the session's runs and the format overrides (one lock after the other), and with formed text
// clears the main-window-shown flag, asks for the main window to be hidden and starts the worker among
// the application's workers. An empty session does nothing at all.
void send_session_to_previous_app(const Application& app, const std::function<void()>& hide_main_window,
                                  PasteBackServices services);

}  // namespace quillon
