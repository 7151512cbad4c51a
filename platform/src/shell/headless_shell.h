// The display-free shell: the same loop as the desktop shell (a GLib main loop, here over a private
// main context), with windows, trays and shortcuts only recorded. Tests drive it through the hooks
// below, which stand in for the user and the pages: a pressed shortcut, a clicked tray item, a window
// event, a command called from a page's script.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"
#include "shell/shell_rules.h"

namespace quillon::platform {

class EventLoop;

class HeadlessShell final : public Shell {
 public:
  HeadlessShell();
  ~HeadlessShell() override;

  void set_assets(AssetMap assets) override;
  void set_command_handler(CommandHandler handler) override;
  void set_shortcut_handler(std::function<void(std::string_view chord, ShortcutState)> handler) override;

  ShellError create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) override;
  std::optional<PhysicalSize> inner_size(std::string_view label) override;
  std::optional<PhysicalPosition> outer_position(std::string_view label) override;
  ShellError set_inner_size(std::string_view label, PhysicalSize size) override;
  ShellError set_outer_position(std::string_view label, PhysicalPosition position) override;
  ShellError show_window(std::string_view label) override;
  ShellError hide_window(std::string_view label) override;
  ShellError set_always_on_top(std::string_view label, bool on_top) override;
  bool make_floating_panel(std::string_view label) override;
  bool on_window_event(std::string_view label, std::function<void(WindowEventKind)> handler) override;

  ShellError create_tray(std::string_view id, const TrayIcon& icon, const TrayMenu& menu,
                         std::function<void(std::string_view item_id)> on_item) override;
  bool has_tray(std::string_view id) override;
  ShellError set_tray_menu(std::string_view id, const TrayMenu& menu) override;
  ShellError set_tray_title(std::string_view id, std::string_view title) override;

  ShellError register_shortcut(std::string_view chord) override;
  ShellError unregister_shortcut(std::string_view chord) override;

  // Delivered only to existing windows (else an error); emit_all records the label "".
  std::optional<std::string> emit_to(std::string_view label, std::string_view event,
                                     std::string_view payload_json) override;
  std::optional<std::string> emit_all(std::string_view event, std::string_view payload_json) override;

  void post(std::function<void()> task) override;
  RunResult run(std::function<ShellError()> setup, std::function<void(RunEvent)> on_event) override;
  bool request_exit(int status) override;
  [[noreturn]] void restart() override;

  // --- hooks for tests (any thread) ---------------------------------------------------------------
  // Later registrations of `chord` (in any spelling) fail as if another program held it.
  void fail_shortcut(std::string_view chord);
  // Queues the shortcut handler's call with the chord as registered; false when it is not registered.
  bool fire_shortcut(std::string_view chord, ShortcutState state);
  // Queues the tray's item handler; false for an unknown tray or an id not among its menu's items.
  bool click_tray_item(std::string_view tray_id, std::string_view item_id);
  // Queues the window's handler with `kind`, as the desktop shell would: CloseRequested is followed by
  // Destroyed, and Destroyed removes the window. False when there is no such window.
  bool deliver_window_event(std::string_view label, WindowEventKind kind);
  // Calls the command handler on the loop thread as the window's script would and returns its reply
  // (an error reply without a handler or without the window, or when no loop can carry the call).
  CommandReply call_command(std::string_view label, std::string_view command, std::string_view args_json);

  // --- what was recorded --------------------------------------------------------------------------
  struct WindowState {
    WindowSpec spec;
    PhysicalSize inner_size;
    PhysicalPosition outer_position;
    bool visible = false;
    bool always_on_top = false;
    bool floating_panel = false;
    bool has_event_handler = false;
  };
  struct TrayState {
    TrayIcon icon;
    TrayMenu menu;
    std::string title;
  };
  struct SentEvent {
    std::string label;  // "" for an event sent to every window
    std::string event;
    std::string payload_json;
    bool operator==(const SentEvent&) const = default;
  };
  AssetMap assets() const;
  std::vector<std::string> window_labels() const;  // in creation order
  std::optional<WindowState> window(std::string_view label) const;
  std::optional<TrayState> tray(std::string_view id) const;
  std::vector<std::string> shortcuts() const;  // registered chords as given, in registration order
  std::vector<SentEvent> sent() const;
  std::vector<SentEvent> sent_named(std::string_view event) const;

 private:
  struct Window {
    WindowState state;
    std::function<void(WindowEventKind)> on_event;
  };
  struct Tray {
    TrayState state;
    std::function<void(std::string_view)> on_item;
  };
  struct Shortcut {
    std::string text;
    Chord chord;
  };
  // Everything a failed setup must leave as it found it.
  struct Registry {
    std::vector<std::pair<std::string, Window>> windows;  // creation order
    std::map<std::string, Tray, std::less<>> trays;
    std::vector<Shortcut> shortcuts;
    std::vector<SentEvent> sent;
    Window* find_window(std::string_view label);
  };

  // Applies `change` to the recorded state of window `label` under the mutex.
  ShellError update_window(std::string_view label, const std::function<void(WindowState&)>& change);

  std::unique_ptr<EventLoop> loop_;
  mutable std::mutex mutex_;
  AssetMap assets_;
  CommandHandler command_handler_;
  std::function<void(std::string_view, ShortcutState)> shortcut_handler_;
  Registry registry_;
  std::vector<Chord> failing_chords_;
};

}  // namespace quillon::platform
