// Taking the session and facts about the installation out of the program: the formed document as a
// Markdown file in the download folder or with its formatting on the clipboard, a short diagnostics
// block for a bug report (never any transcript text), the log file shown in the file manager, and a
// feedback mail opened in the user's mail program.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/application.h"
#include "commands/dispatcher.h"
#include "launch/launcher.h"
#include "secrets/secret_store.h"
#include "target_apps/rendering.h"
#include "util/result.h"

namespace quillon {

inline constexpr std::string_view kClipboardNeedsDesktop = "the clipboard needs the X11 desktop \u2014 nothing copied";

struct ExportServices {
  platform::Launcher& launcher;
  Rendering& rendering;
  // Makes the program the clipboard's owner serving `text` (RTF and HTML when present, then the plain
  // text); kClipboardNeedsDesktop without the desktop.
  std::function<Status(const RenderedText& text)> write_clipboard;
  // The system's name for the diagnostics (os-release's PRETTY_NAME, else "unknown").
  std::function<std::string()> system_name;
  // The keyring the diagnostics ask where the provider keys come from.
  platform::SecretStore& secrets;
};

// Writes the formed document as Markdown to "quillon-{session id}.md" in the download folder (which is
// not created) and answers the file's path. The file is written beside its name and renamed over it:
// a file there is replaced, a symbolic link there too, never followed. A session id with anything
// but letters, digits, '.', '_' and '-' names no file and nothing is written.
Result<std::filesystem::path> export_markdown(const Application& app);

// Puts the formed document on the clipboard: RTF and HTML when it needs them, and the plain text.
Status copy_formed(const Application& app, const ExportServices& services);

// The architecture the program was built for, as `uname -m` names it ("x86_64", "aarch64").
std::string_view built_architecture();

// Puts the formed document's plain text alone on the clipboard (the copy shortcut, Super+Shift+C).
Status copy_formed_plain_text(const Application& app, const ExportServices& services);

// The five lines of the diagnostics text (version, system, model and its set-up, where the provider
// keys come from, log); never a key.
std::string diagnostics_text(const Application& app, std::string_view system_name, platform::SecretStore& secrets);
// The diagnostics text, put on the clipboard as plain text and answered.
Result<std::string> copy_diagnostics(const Application& app, const ExportServices& services);

// Shows the log file in the file manager, else opens its folder with the default handler.
// Errors: "no home directory" (no log place), "no log file yet", the launcher's text.
Status reveal_log_file(platform::Launcher& launcher);

// The feedback mail's link for `address`, none when `address` is no plain mail address: one '@'
// between a local part of letters, digits, '.', '_', '+', '-' and a dotted domain of letters,
// digits, '.', '-'.
std::optional<std::string> bug_report_link(std::string_view address);
// Opens that link; "bad support address" when there is none.
Status report_bug(platform::Launcher& launcher, std::string_view address);

// Gives the dispatcher the five bodies; `services` outlives the dispatcher.
void register_export_bodies(CommandDispatcher& dispatcher, const ExportServices& services);

}  // namespace quillon
