// The desktop shell on GTK 3 over X11 (XWayland on a Wayland session), tying together its parts:
// the windows with the command bridge (gtk_windows.h), the tray icons (gtk_tray.h), the global
// shortcuts (x11_shortcuts.h) and the main-thread loop (event_loop.h). Pages share one local storage
// kept in $XDG_DATA_HOME/quillon/webview (owner-only), may not navigate away from the "quillon:"
// scheme they are served under, and run under a content policy that allows only their own files (no
// inline script, no eval, no network).
//
// The page side of the bridge, defined in every page before its own scripts run:
//   window.quillon.invoke(name, args) -> Promise: calls the command handler with the window's label,
//     `name` and JSON.stringify(args) ("{}" when args is undefined); resolves with the parsed JSON
//     reply, or rejects with the handler's error text (a string). The handler may answer after it
//     returned, from any thread: the answer reaches the page on the main thread, and is dropped when
//     the window has closed meanwhile.
//   window.quillon.listen(event, fn) -> unlisten(): fn({event, payload}) for every event sent to the
//     window, payload parsed from its JSON.
//   window.quillon.label: the window's label, read-only.
// Only a window showing one of the scheme's pages gets answers; any other page's calls are refused.
// Events sent to a window before its page has finished loading are held (up to 256, the oldest
// dropped first) and delivered in order once it has.
//
// Threads: GTK runs on the thread that called create(), which must also call run() and destroy the
// shell. From other threads, calls that only act (emit_*, show/hide, sizes and positions set, keep
// above) are posted to the main thread after checking the window exists; calls that answer (create_*,
// register_*, the size and position getters, tray menus and titles) wait for the main thread, and fail
// when no run() is under way to carry them.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/shell.h"

namespace quillon::platform {

class GtkShell : public Shell {
 public:
  // Initialises GTK on the calling thread, which becomes the main thread; nullptr when no X display
  // can be opened.
  static std::unique_ptr<GtkShell> create();
  ~GtkShell() override;

  void set_assets(AssetMap assets) override;
  void set_command_handler(CommandHandler handler) override;
  void set_shortcut_handler(std::function<void(std::string_view chord, ShortcutState)> handler) override;

  Status create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) override;
  std::optional<PhysicalSize> inner_size(std::string_view label) override;
  std::optional<PhysicalPosition> outer_position(std::string_view label) override;
  Status set_inner_size(std::string_view label, PhysicalSize size) override;
  Status set_outer_position(std::string_view label, PhysicalPosition position) override;
  Status set_logical_size(std::string_view label, double width, double height) override;
  Status set_logical_position(std::string_view label, double x, double y) override;
  // Waits for the main thread; empty when no run() carries the call.
  std::vector<ScreenRect> screens() override;
  Status show_window(std::string_view label) override;
  Status show_window_inactive(std::string_view label) override;
  Status hide_window(std::string_view label) override;
  Status close_window(std::string_view label) override;
  Status set_always_on_top(std::string_view label, bool on_top) override;
  bool make_floating_panel(std::string_view label) override;
  bool on_window_event(std::string_view label, std::function<void(WindowEventKind)> handler) override;

  Status create_tray(std::string_view id, const TrayIcon& icon, const TrayMenu& menu,
                     std::function<void(std::string_view item_id)> on_item) override;
  bool has_tray(std::string_view id) override;
  Status set_tray_menu(std::string_view id, const TrayMenu& menu) override;
  Status set_tray_title(std::string_view id, std::string_view title) override;

  Status register_shortcut(std::string_view chord) override;
  Status unregister_shortcut(std::string_view chord) override;
  bool has_shortcut(std::string_view chord) override;
  bool shortcut_chord_held() override;
  bool on_desktop_session() override { return true; }

  // An error for an invalid event or an unknown window; delivery itself is not waited for.
  Status emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;
  Status emit_all(std::string_view event, std::string_view payload_json) override;

  void post(std::function<void()> task) override;
  // The process-wide X I/O error handler (installed when the display opens) calls it.
  void on_display_lost(std::function<void()> save) override;
  RunResult run(std::function<Status()> setup, std::function<void(RunEvent)> on_event) override;
  bool request_exit(int status) override;
  [[noreturn]] void restart() override;

  // The windows, trays, shortcuts and loop (shell/gtk_shell_parts.h).
  struct Parts;

 protected:
  // Initialises GTK on the calling thread; false when no X display can be opened.
  static bool open_display();
  GtkShell();  // after open_display(), on the same thread
  Parts& parts() { return *parts_; }

 private:
  std::unique_ptr<Parts> parts_;
};

}  // namespace quillon::platform
