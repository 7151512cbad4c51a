/*
 * Plays the user and the desktop for a shell, and reads back what the shell holds. Two mutexes
 * split the state: mutex_ covers the screens, the assets and the registry, while test_mutex_
 * covers the failing chords and the sent events. No function here holds both at once. The readers
 * return copies, so a test can look at them without a lock.
 */
#include "shell_testing/headless_test_shell.h"

#include <algorithm>
#include <future>

#include "shell/event_loop.h"

namespace quillon::platform {

void HeadlessTestShell::fail_shortcut(std::string_view text) {
  Result<Chord> chord = parse_chord(text);
  // Text that parse_chord rejects adds nothing to the failing chords.
  if (!chord) return;
  std::lock_guard lock(test_mutex_);
  failing_chords_.push_back(std::move(chord).value());
}

void HeadlessTestShell::set_screens(std::vector<ScreenRect> screens) {
  std::lock_guard lock(mutex_);
  screens_ = std::move(screens);
}

bool HeadlessTestShell::chord_taken(const Chord& chord) const {
  std::lock_guard lock(test_mutex_);
  return std::find(failing_chords_.begin(), failing_chords_.end(), chord) != failing_chords_.end();
}

void HeadlessTestShell::event_sent(std::string_view label, std::string_view event, std::string_view payload) {
  std::lock_guard lock(test_mutex_);
  sent_.push_back({std::string(label), std::string(event), std::string(payload)});
}

// True means the item was found and a task posted, not that its handler has run.
bool HeadlessTestShell::click_tray_item(std::string_view tray_id, std::string_view item_id) {
  {
    std::lock_guard lock(mutex_);
    auto it = registry_.trays.find(tray_id);
    if (it == registry_.trays.end()) return false;
    const TrayMenu& menu = it->second.state.menu;
    // A separator never matches, even by id: in a menu of separator "a" and item "b", clicking "a"
    // returns false and "b" goes on to the post.
    if (std::none_of(menu.begin(), menu.end(),
                     [&](const TrayMenuItem& item) { return !item.separator && item.id == item_id; }))
      return false;
  }
  // The ids are copied because the caller's views may be gone when the task runs.
  post([this, tray = std::string(tray_id), item = std::string(item_id)] {
    std::function<void(std::string_view)> on_item;
    {
      // The tray is looked up again because it may have been removed since the post; on_item then
      // stays empty and nothing is called. The handler is copied out and called after the lock
      // ends, so it can use functions that take mutex_.
      std::lock_guard lock(mutex_);
      auto it = registry_.trays.find(tray);
      if (it != registry_.trays.end()) on_item = it->second.on_item;
    }
    if (on_item) on_item(item);
  });
  return true;
}

bool HeadlessTestShell::deliver_window_event(std::string_view label, WindowEventKind kind) {
  if (!has_window(label)) return false;
  post_window_event(label, kind);
  return true;
}

std::future<CommandReply> HeadlessTestShell::call_command(std::string_view label, std::string_view command,
                                                          std::string_view args_json) {
  // Shared so that the promise lives until the reply, which may come after this function returns.
  // A second reply would make set_value throw.
  auto answer = std::make_shared<std::promise<CommandReply>>();
  std::future<CommandReply> future = answer->get_future();
  call_command_as_page(label, command, args_json, [answer](CommandReply reply) { answer->set_value(std::move(reply)); });
  return future;
}

AssetMap HeadlessTestShell::assets() const {
  std::lock_guard lock(mutex_);
  return assets_;
}

std::vector<std::string> HeadlessTestShell::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& entry : registry_.windows) labels.push_back(entry.first);
  return labels;
}

std::optional<HeadlessTestShell::WindowState> HeadlessTestShell::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  for (const auto& [name, window] : registry_.windows)
    if (name == label) return window.state;
  return std::nullopt;
}

std::optional<HeadlessTestShell::TrayState> HeadlessTestShell::tray(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = registry_.trays.find(id);
  if (it == registry_.trays.end()) return std::nullopt;
  return it->second.state;
}

std::vector<std::string> HeadlessTestShell::shortcuts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Shortcut& shortcut : registry_.shortcuts) out.push_back(shortcut.text);
  return out;
}

std::vector<HeadlessTestShell::SentEvent> HeadlessTestShell::sent() const {
  std::lock_guard lock(test_mutex_);
  return sent_;
}

std::vector<HeadlessTestShell::SentEvent> HeadlessTestShell::sent_named(std::string_view event) const {
  std::lock_guard lock(test_mutex_);
  // Matches keep the order in which they were recorded.
  std::vector<SentEvent> out;
  for (const SentEvent& sent : sent_)
    if (sent.event == event) out.push_back(sent);
  return out;
}

}  // namespace quillon::platform
