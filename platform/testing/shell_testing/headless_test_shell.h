// The display-free shell with a test's hands on it: it plays the user and the pages (a pressed
// shortcut, a clicked tray item, a window event, a command called from a page's script), makes chosen
// chords fail as if another program held them, and reads back everything the shell recorded.
#pragma once

#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/headless_shell.h"

namespace quillon::platform {

class HeadlessTestShell final : public HeadlessShell {
 public:
  using HeadlessShell::TrayState;
  using HeadlessShell::WindowState;
  struct SentEvent {
    std::string label;  // "" for an event sent to every window
    std::string event;
    std::string payload_json;
    bool operator==(const SentEvent&) const = default;
  };

  // --- what the user and the pages do (any thread) ------------------------------------------------
  // Later registrations of `chord` (in any spelling) fail as if another program held it.
  void fail_shortcut(std::string_view chord);
  // What screens() answers from now on: the monitors of the desktop being played.
  void set_screens(std::vector<ScreenRect> screens);
  // Queues the shortcut handler's call with the chord as registered; false when it is not registered.
  using HeadlessShell::fire_shortcut;
  // Queues the tray's item handler; false for an unknown tray or an id not among its menu's items.
  bool click_tray_item(std::string_view tray_id, std::string_view item_id);
  // Queues the window's handler with `kind`, as the desktop shell would: CloseRequested is followed by
  // Destroyed, and Destroyed removes the window. False when there is no such window.
  bool deliver_window_event(std::string_view label, WindowEventKind kind);
  // Calls the command handler on the loop thread as the window's script would. The future holds the
  // answer once given, at once or later from any thread (an error answer without a handler or without
  // the window, or when no loop can carry the call; "Command {name} not found" when the handler
  // declines it).
  std::future<CommandReply> call_command(std::string_view label, std::string_view command, std::string_view args_json);

  // --- what was recorded --------------------------------------------------------------------------
  AssetMap assets() const;
  std::vector<std::string> window_labels() const;  // in creation order
  std::optional<WindowState> window(std::string_view label) const;
  std::optional<TrayState> tray(std::string_view id) const;
  std::vector<std::string> shortcuts() const;  // registered chords as given, in registration order
  // Events that passed the shell's checks, in order.
  std::vector<SentEvent> sent() const;
  std::vector<SentEvent> sent_named(std::string_view event) const;

 private:
  bool chord_taken(const Chord& chord) const override;
  void event_sent(std::string_view label, std::string_view event, std::string_view payload) override;

  mutable std::mutex test_mutex_;  // taken after mutex_, never before it
  std::vector<Chord> failing_chords_;
  std::vector<SentEvent> sent_;
};

}  // namespace quillon::platform
