// The desktop shell: the application's windows (each a web view showing the embedded front end), the
// events sent to them, the bridge of named commands from their scripts, the tray icon with its menu,
// global keyboard shortcuts and the main-thread event loop. Two implementations:
//   - make_desktop_shell(): GTK 3 + WebKitGTK 4.1 windows, an Ayatana tray indicator, X11 key grabs;
//   - make_headless_shell(): no display; the same loop, windows, trays and shortcuts only recorded (the
//     fallback when no display can be opened).
//
// Threads: every method may be called from any thread unless it says "main thread"; window, tray and
// shortcut work is carried to the main thread by the implementation. Callbacks given to the shell
// (setup, run events, command handler, window events, tray events, shortcuts, posted tasks) all run
// on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/command_responder.h"
#include "shell/window_events.h"
#include "util/result.h"

namespace quillon::platform {

struct WindowSpec {
  std::string label;
  std::string page = "index.html";  // path in the embedded assets, with an optional "#fragment"
  std::string title = "Quillon";
  std::uint32_t width = 1024;  // inner size in logical points
  std::uint32_t height = 720;
  // The smallest inner size the user can give the window, in logical points; 0 for no limit.
  std::uint32_t min_width = 0;
  std::uint32_t min_height = 0;
  bool centered = false;  // first shown in the middle of the screen
  bool visible = true;
  bool resizable = true;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  // The window's icon, 8-bit RGBA like the tray's but in full colour; size 0 leaves the desktop's.
  struct Icon {
    std::uint32_t size = 0;
    std::vector<std::uint8_t> rgba;
  } icon = {};
};

struct PhysicalSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const PhysicalSize&) const = default;
};

struct PhysicalPosition {
  std::int32_t x = 0;
  std::int32_t y = 0;
  bool operator==(const PhysicalPosition&) const = default;
};

// A monitor's rectangle in logical points, top-left origin, in the coordinates windows are placed in.
struct ScreenRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const ScreenRect&) const = default;
};

enum class WindowEventKind { CloseRequested, Focused, Unfocused, Resized, Moved, Destroyed };

// One item of a tray menu; a separator has empty id and text.
struct TrayMenuItem {
  std::string id;
  std::string text;
  bool separator = false;
  bool operator==(const TrayMenuItem&) const = default;
};
using TrayMenu = std::vector<TrayMenuItem>;

// The tray icon: `size` x `size` 8-bit RGBA pixels, rows top to bottom. A template image: only the
// alpha channel carries the shape; the shell tints it to suit the panel.
struct TrayIcon {
  std::uint32_t size = 0;
  std::vector<std::uint8_t> rgba;
};

enum class ShortcutState { Pressed, Released };

// An embedded file served to the web views under the shell's own URI scheme.
struct Asset {
  std::string mime_type;
  std::string body;
};
using AssetMap = std::map<std::string, Asset>;  // by path, e.g. "index.html"

enum class RunEvent { Ready, ExitRequested, Exit };

class Shell : public WindowEvents {
 public:
  ~Shell() override = default;

  // --- before run() ------------------------------------------------------------------------------
  // The files the web views load; "index.html" is the start page.
  virtual void set_assets(AssetMap assets) = 0;
  // The one dispatcher of command calls from window scripts (window.quillon.invoke(name, args) in the
  // page, answered with a Promise). The handler answers through the call's responder, now or later
  // from any thread (the answer reaches the page on the main thread). A call the handler declines
  // (false, responder unanswered) is rejected with "Command {name} not found"; an answer whose JSON
  // does not parse is refused with "command {name} answered with invalid JSON".
  virtual void set_command_handler(CommandHandler handler) = 0;
  // The one receiver of fired global shortcuts, as registered chords ("alt+shift+space").
  virtual void set_shortcut_handler(std::function<void(std::string_view chord, ShortcutState)> handler) = 0;

  // --- windows -----------------------------------------------------------------------------------
  virtual Status create_window(const WindowSpec& spec) = 0;
  virtual bool has_window(std::string_view label) = 0;
  virtual std::optional<PhysicalSize> inner_size(std::string_view label) = 0;
  virtual std::optional<PhysicalPosition> outer_position(std::string_view label) = 0;
  virtual Status set_inner_size(std::string_view label, PhysicalSize size) = 0;
  virtual Status set_outer_position(std::string_view label, PhysicalPosition position) = 0;
  // The same in logical points (what the desktop's coordinates and screens are given in), rounded to
  // whole points. A window that cannot be resized takes the new size too, smaller or larger.
  virtual Status set_logical_size(std::string_view label, double width, double height) = 0;
  virtual Status set_logical_position(std::string_view label, double x, double y) = 0;
  // The monitors, primary first when the desktop names one; empty when they cannot be listed.
  virtual std::vector<ScreenRect> screens() = 0;
  virtual Status show_window(std::string_view label) = 0;  // shows and focuses
  // Shows the window above the others without taking the keyboard focus from the active program.
  virtual Status show_window_inactive(std::string_view label) = 0;
  virtual Status hide_window(std::string_view label) = 0;
  // Asks the window to close, as its close button would: its handler sees CloseRequested, then the
  // window goes (Destroyed). The close happens on the main thread after the call returns.
  virtual Status close_window(std::string_view label) = 0;
  virtual Status set_always_on_top(std::string_view label, bool on_top) = 0;
  // Makes the window a floating panel: above other windows, on every workspace, never taking the
  // keyboard focus when shown, not in the task bar. False when the native window is not available.
  virtual bool make_floating_panel(std::string_view label) = 0;
  // One handler per window, replacing an earlier one; false when there is no such window.
  virtual bool on_window_event(std::string_view label, std::function<void(WindowEventKind)> handler) = 0;

  // --- tray --------------------------------------------------------------------------------------
  virtual Status create_tray(std::string_view id, const TrayIcon& icon, const TrayMenu& menu,
                             std::function<void(std::string_view item_id)> on_item) = 0;
  virtual bool has_tray(std::string_view id) = 0;
  virtual Status set_tray_menu(std::string_view id, const TrayMenu& menu) = 0;
  virtual Status set_tray_title(std::string_view id, std::string_view title) = 0;

  // --- global shortcuts --------------------------------------------------------------------------
  // Chords are lower-case names joined by "+": modifiers "cmd" (the Super key), "alt", "shift",
  // "ctrl", then one key ("space", "enter", "escape", a letter or digit). An error names the chord.
  virtual Status register_shortcut(std::string_view chord) = 0;
  virtual Status unregister_shortcut(std::string_view chord) = 0;
  // Whether the chord (in any spelling) is registered now.
  virtual bool has_shortcut(std::string_view chord) = 0;
  // Whether one of our chords is held down now (the keyboard is then grabbed on our behalf). Any
  // thread, never blocks.
  virtual bool shortcut_chord_held() { return false; }
  // Whether the windows live on the user's desktop session, whose other applications the program may
  // read and type into. A test shell has none.
  virtual bool on_desktop_session() { return false; }

  // --- the loop ----------------------------------------------------------------------------------
  // Runs `task` on the main thread (at once when called there inside the loop is not promised).
  virtual void post(std::function<void()> task) = 0;
  // Main thread: runs `setup` once (its error ends run() with that error before the loop starts;
  // nothing it registered is kept), then the loop until an exit request is granted. `on_event`
  // receives Ready once, ExitRequested before the loop ends (SIGTERM, SIGINT and SIGHUP, the end of
  // the session or of the terminal, are exit requests with status 0), and Exit last. Returns the exit
  // status, or the setup error.
  struct RunResult {
    int status = 0;
    Status setup_status;  // the error of a failed setup (status is then 1)
  };
  virtual RunResult run(std::function<Status()> setup, std::function<void(RunEvent)> on_event) = 0;
  // Asks the loop to end with `status`; false when the request cannot be delivered (no loop runs).
  virtual bool request_exit(int status) = 0;
  // What runs when the connection to the display is lost (the X server ended or went away): the
  // shell logs the loss, runs `save` on whichever thread noticed it, and ends the process with
  // status 1. `save` must not touch the windows. nullptr removes it. A shell without a display never
  // calls it.
  virtual void on_display_lost(std::function<void()> save) { (void)save; }
  // Ends the process and starts the same program again (used after an update is installed).
  [[noreturn]] virtual void restart() = 0;
};

// The GTK shell; nullptr when no display can be opened.
std::unique_ptr<Shell> make_desktop_shell();
// The display-free shell.
std::unique_ptr<Shell> make_headless_shell();

}  // namespace quillon::platform
