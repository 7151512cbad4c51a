// The display-free shell: the same loop as the desktop shell (a GLib main loop, here over a private
// main context), with windows, trays and shortcuts only recorded. Nothing plays the user here; the
// shells built on it do, through the protected part below: tests with HeadlessTestShell
// (shell_testing/headless_test_shell.h), and the command console (tools/command-console).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell.h"
#include "shell/shell_rules.h"

namespace quillon::platform {

class EventLoop;

class HeadlessShell : public Shell {
 public:
  HeadlessShell();
  ~HeadlessShell() override;

  void set_assets(AssetMap assets) override;
  void set_command_handler(CommandHandler handler) override;
  void set_shortcut_handler(std::function<void(std::string_view chord, ShortcutState)> handler) override;

  Status create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) override;
  std::optional<PhysicalSize> inner_size(std::string_view label) override;
  std::optional<PhysicalPosition> outer_position(std::string_view label) override;
  Status set_inner_size(std::string_view label, PhysicalSize size) override;
  Status set_outer_position(std::string_view label, PhysicalPosition position) override;
  // Without a display one logical point is one pixel.
  Status set_logical_size(std::string_view label, double width, double height) override;
  Status set_logical_position(std::string_view label, double x, double y) override;
  // The screens a test gave (HeadlessTestShell::set_screens); none by default.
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

  // Checked, then dropped: emit_to fails for a window that does not exist.
  Status emit_to(std::string_view label, std::string_view event, std::string_view payload_json) override;
  Status emit_all(std::string_view event, std::string_view payload_json) override;

  void post(std::function<void()> task) override;
  RunResult run(std::function<Status()> setup, std::function<void(RunEvent)> on_event) override;
  bool request_exit(int status) override;
  [[noreturn]] void restart() override;

 protected:
  struct WindowState {
    WindowSpec spec;
    PhysicalSize inner_size;
    PhysicalPosition outer_position;
    bool visible = false;
    bool always_on_top = false;
    bool floating_panel = false;
    bool focused = false;  // a show gave it the keyboard focus (a floating panel never takes it)
    bool has_event_handler = false;
  };
  struct TrayState {
    TrayIcon icon;
    TrayMenu menu;
    std::string title;
  };
  struct Window {
    WindowState state;
    std::function<void(WindowEventKind)> on_event;
  };
  struct Tray {
    TrayState state;
    std::function<void(std::string_view)> on_item;
  };
  struct Shortcut {
    std::string text;  // as registered
    Chord chord;
  };
  // Everything a failed setup must leave as it found it.
  struct Registry {
    std::vector<std::pair<std::string, Window>> windows;  // creation order
    std::map<std::string, Tray, std::less<>> trays;
    std::vector<Shortcut> shortcuts;
    Window* find_window(std::string_view label);
  };

  // What the shells that play the user and the pages (a test's, the command console's) do through
  // this one (any thread):
  // Queues the shortcut handler's call with the chord as registered; false when it is not registered.
  bool fire_shortcut(std::string_view chord, ShortcutState state);
  // Calls the command handler on the loop thread as the window's script would; `deliver` receives the
  // answer once given, at once or later from any thread (an error answer without a handler or without
  // the window, or when no loop can carry the call; "Command {name} not found" when the handler
  // declines it).
  void call_command_as_page(std::string_view label, std::string_view command, std::string_view args_json,
                            CommandResponder::Deliver deliver);
  // The recorded windows' state, in creation order.
  std::vector<WindowState> window_states() const;

  // Called under mutex_ before a valid, new chord is registered; true refuses it as held by
  // another program. No program holds keys from a display-free shell.
  virtual bool chord_taken(const Chord&) const { return false; }
  // Called after an event passed its checks, outside mutex_.
  virtual void event_sent(std::string_view /*label*/, std::string_view /*event*/, std::string_view /*payload*/) {}

  EventLoop& loop() { return *loop_; }
  // Queues the window's handler with `kind` on the loop thread, as the desktop shell would:
  // CloseRequested is followed by Destroyed, and Destroyed removes the window.
  void post_window_event(std::string_view label, WindowEventKind kind);

  mutable std::mutex mutex_;  // guards everything below
  AssetMap assets_;
  CommandHandler command_handler_;
  std::function<void(std::string_view, ShortcutState)> shortcut_handler_;
  Registry registry_;
  std::vector<ScreenRect> screens_;

 private:
  // Applies `change` to the recorded state of window `label` under the mutex.
  Status update_window(std::string_view label, const std::function<void(WindowState&)>& change);

  std::unique_ptr<EventLoop> loop_;
};

}  // namespace quillon::platform
