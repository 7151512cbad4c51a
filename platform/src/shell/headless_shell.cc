#include "shell/headless_shell.h"

#include <glib.h>

#include <algorithm>

#include "shell/event_loop.h"

namespace quillon::platform {

HeadlessShell::Window* HeadlessShell::Registry::find_window(std::string_view label) {
  for (auto& [name, window] : windows)
    if (name == label) return &window;
  return nullptr;
}

HeadlessShell::HeadlessShell() {
  GMainContext* context = g_main_context_new();
  loop_ = std::make_unique<EventLoop>(context);
  g_main_context_unref(context);
}

HeadlessShell::~HeadlessShell() = default;

void HeadlessShell::set_assets(AssetMap assets) {
  std::lock_guard lock(mutex_);
  assets_ = std::move(assets);
}

void HeadlessShell::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(mutex_);
  command_handler_ = std::move(handler);
}

void HeadlessShell::set_shortcut_handler(std::function<void(std::string_view, ShortcutState)> handler) {
  std::lock_guard lock(mutex_);
  shortcut_handler_ = std::move(handler);
}

// --- windows -------------------------------------------------------------------------------------

ShellError HeadlessShell::create_window(const WindowSpec& spec) {
  if (ShellError error = check_window_spec(spec)) return error;
  std::lock_guard lock(mutex_);
  if (registry_.find_window(spec.label) != nullptr) return "a window labelled " + spec.label + " exists already";
  Window window;
  window.state.spec = spec;
  window.state.inner_size = {spec.width, spec.height};
  window.state.visible = spec.visible;
  window.state.always_on_top = spec.always_on_top;
  registry_.windows.emplace_back(spec.label, std::move(window));
  return std::nullopt;
}

bool HeadlessShell::has_window(std::string_view label) {
  std::lock_guard lock(mutex_);
  return registry_.find_window(label) != nullptr;
}

std::optional<PhysicalSize> HeadlessShell::inner_size(std::string_view label) {
  std::lock_guard lock(mutex_);
  const Window* window = registry_.find_window(label);
  if (window == nullptr) return std::nullopt;
  return window->state.inner_size;
}

std::optional<PhysicalPosition> HeadlessShell::outer_position(std::string_view label) {
  std::lock_guard lock(mutex_);
  const Window* window = registry_.find_window(label);
  if (window == nullptr) return std::nullopt;
  return window->state.outer_position;
}

ShellError HeadlessShell::update_window(std::string_view label, const std::function<void(WindowState&)>& change) {
  std::lock_guard lock(mutex_);
  Window* window = registry_.find_window(label);
  if (window == nullptr) return no_window_error(label);
  change(window->state);
  return std::nullopt;
}

ShellError HeadlessShell::set_inner_size(std::string_view label, PhysicalSize size) {
  if (ShellError error = check_size(label, size)) return error;
  return update_window(label, [&](WindowState& state) { state.inner_size = size; });
}

ShellError HeadlessShell::set_outer_position(std::string_view label, PhysicalPosition position) {
  return update_window(label, [&](WindowState& state) { state.outer_position = position; });
}

ShellError HeadlessShell::show_window(std::string_view label) {
  return update_window(label, [](WindowState& state) { state.visible = true; });
}

ShellError HeadlessShell::hide_window(std::string_view label) {
  return update_window(label, [](WindowState& state) { state.visible = false; });
}

ShellError HeadlessShell::set_always_on_top(std::string_view label, bool on_top) {
  return update_window(label, [&](WindowState& state) { state.always_on_top = on_top; });
}

bool HeadlessShell::make_floating_panel(std::string_view label) {
  std::lock_guard lock(mutex_);
  Window* window = registry_.find_window(label);
  if (window == nullptr) return false;
  window->state.floating_panel = true;
  window->state.always_on_top = true;
  return true;
}

bool HeadlessShell::on_window_event(std::string_view label, std::function<void(WindowEventKind)> handler) {
  std::lock_guard lock(mutex_);
  Window* window = registry_.find_window(label);
  if (window == nullptr) return false;
  window->on_event = std::move(handler);
  window->state.has_event_handler = static_cast<bool>(window->on_event);
  return true;
}

// --- tray ----------------------------------------------------------------------------------------

ShellError HeadlessShell::create_tray(std::string_view id, const TrayIcon& icon, const TrayMenu& menu,
                                      std::function<void(std::string_view)> on_item) {
  if (ShellError error = check_tray_icon(id, icon)) return error;
  std::lock_guard lock(mutex_);
  if (registry_.trays.contains(id)) return "a tray icon " + std::string(id) + " exists already";
  registry_.trays.emplace(std::string(id), Tray{{icon, menu, ""}, std::move(on_item)});
  return std::nullopt;
}

bool HeadlessShell::has_tray(std::string_view id) {
  std::lock_guard lock(mutex_);
  return registry_.trays.contains(id);
}

ShellError HeadlessShell::set_tray_menu(std::string_view id, const TrayMenu& menu) {
  std::lock_guard lock(mutex_);
  auto it = registry_.trays.find(id);
  if (it == registry_.trays.end()) return no_tray_error(id);
  it->second.state.menu = menu;
  return std::nullopt;
}

ShellError HeadlessShell::set_tray_title(std::string_view id, std::string_view title) {
  std::lock_guard lock(mutex_);
  auto it = registry_.trays.find(id);
  if (it == registry_.trays.end()) return no_tray_error(id);
  it->second.state.title = std::string(title);
  return std::nullopt;
}

// --- shortcuts -----------------------------------------------------------------------------------

ShellError HeadlessShell::register_shortcut(std::string_view text) {
  Chord chord;
  if (ShellError error = parse_chord(text, chord)) return error;
  std::lock_guard lock(mutex_);
  for (const Shortcut& shortcut : registry_.shortcuts)
    if (shortcut.chord == chord) return "shortcut " + std::string(text) + " is already registered";
  if (std::find(failing_chords_.begin(), failing_chords_.end(), chord) != failing_chords_.end())
    return shortcut_taken_error(text);
  registry_.shortcuts.push_back({std::string(text), std::move(chord)});
  return std::nullopt;
}

ShellError HeadlessShell::unregister_shortcut(std::string_view text) {
  Chord chord;
  if (ShellError error = parse_chord(text, chord)) return error;
  std::lock_guard lock(mutex_);
  auto& shortcuts = registry_.shortcuts;
  auto it = std::find_if(shortcuts.begin(), shortcuts.end(), [&](const Shortcut& s) { return s.chord == chord; });
  if (it == shortcuts.end()) return "shortcut " + std::string(text) + " is not registered";
  shortcuts.erase(it);
  return std::nullopt;
}

// --- events to pages -----------------------------------------------------------------------------

std::optional<std::string> HeadlessShell::emit_to(std::string_view label, std::string_view event,
                                                  std::string_view payload_json) {
  if (ShellError error = check_event(event, payload_json)) return error;
  std::lock_guard lock(mutex_);
  if (registry_.find_window(label) == nullptr) return no_window_error(label);
  registry_.sent.push_back({std::string(label), std::string(event), std::string(payload_json)});
  return std::nullopt;
}

std::optional<std::string> HeadlessShell::emit_all(std::string_view event, std::string_view payload_json) {
  if (ShellError error = check_event(event, payload_json)) return error;
  std::lock_guard lock(mutex_);
  registry_.sent.push_back({"", std::string(event), std::string(payload_json)});
  return std::nullopt;
}

// --- the loop ------------------------------------------------------------------------------------

void HeadlessShell::post(std::function<void()> task) { loop_->post(std::move(task)); }

Shell::RunResult HeadlessShell::run(std::function<ShellError()> setup, std::function<void(RunEvent)> on_event) {
  Registry before;
  {
    std::lock_guard lock(mutex_);
    before = registry_;
  }
  return loop_->run(std::move(setup), std::move(on_event), [&] {
    std::lock_guard lock(mutex_);
    registry_ = std::move(before);
  });
}

bool HeadlessShell::request_exit(int status) { return loop_->request_exit(status); }

void HeadlessShell::restart() { restart_process(); }

// --- hooks ---------------------------------------------------------------------------------------

void HeadlessShell::fail_shortcut(std::string_view text) {
  Chord chord;
  if (parse_chord(text, chord)) return;
  std::lock_guard lock(mutex_);
  failing_chords_.push_back(std::move(chord));
}

bool HeadlessShell::fire_shortcut(std::string_view text, ShortcutState state) {
  Chord chord;
  if (parse_chord(text, chord)) return false;
  std::string registered;
  {
    std::lock_guard lock(mutex_);
    for (const Shortcut& shortcut : registry_.shortcuts)
      if (shortcut.chord == chord) registered = shortcut.text;
  }
  if (registered.empty()) return false;
  loop_->post([this, registered, state] {
    std::function<void(std::string_view, ShortcutState)> handler;
    {
      std::lock_guard lock(mutex_);
      handler = shortcut_handler_;
    }
    if (handler) handler(registered, state);
  });
  return true;
}

bool HeadlessShell::click_tray_item(std::string_view tray_id, std::string_view item_id) {
  {
    std::lock_guard lock(mutex_);
    auto it = registry_.trays.find(tray_id);
    if (it == registry_.trays.end()) return false;
    const TrayMenu& menu = it->second.state.menu;
    if (std::none_of(menu.begin(), menu.end(),
                     [&](const TrayMenuItem& item) { return !item.separator && item.id == item_id; }))
      return false;
  }
  loop_->post([this, tray = std::string(tray_id), item = std::string(item_id)] {
    std::function<void(std::string_view)> on_item;
    {
      std::lock_guard lock(mutex_);
      auto it = registry_.trays.find(tray);
      if (it != registry_.trays.end()) on_item = it->second.on_item;
    }
    if (on_item) on_item(item);
  });
  return true;
}

bool HeadlessShell::deliver_window_event(std::string_view label, WindowEventKind kind) {
  if (!has_window(label)) return false;
  loop_->post([this, label = std::string(label), kind] {
    auto deliver = [&](WindowEventKind event, bool remove) {
      std::function<void(WindowEventKind)> handler;
      {
        std::lock_guard lock(mutex_);
        Window* window = registry_.find_window(label);
        if (window == nullptr) return false;
        handler = window->on_event;
        if (remove)
          std::erase_if(registry_.windows, [&](const auto& entry) { return entry.first == label; });
      }
      if (handler) handler(event);
      return true;
    };
    if (kind == WindowEventKind::CloseRequested) {
      if (deliver(kind, false)) deliver(WindowEventKind::Destroyed, true);
    } else {
      deliver(kind, kind == WindowEventKind::Destroyed);
    }
  });
  return true;
}

CommandReply HeadlessShell::call_command(std::string_view label, std::string_view command,
                                         std::string_view args_json) {
  CommandReply reply{false, loop_not_running_error()};
  loop_->call([&] {
    CommandHandler handler;
    {
      std::lock_guard lock(mutex_);
      if (registry_.find_window(label) == nullptr) {
        reply = {false, no_window_error(label)};
        return;
      }
      handler = command_handler_;
    }
    reply = handler ? handler(label, command, args_json) : CommandReply{false, "no command handler"};
  });
  return reply;
}

// --- read-back -----------------------------------------------------------------------------------

AssetMap HeadlessShell::assets() const {
  std::lock_guard lock(mutex_);
  return assets_;
}

std::vector<std::string> HeadlessShell::window_labels() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& entry : registry_.windows) labels.push_back(entry.first);
  return labels;
}

std::optional<HeadlessShell::WindowState> HeadlessShell::window(std::string_view label) const {
  std::lock_guard lock(mutex_);
  for (const auto& [name, window] : registry_.windows)
    if (name == label) return window.state;
  return std::nullopt;
}

std::optional<HeadlessShell::TrayState> HeadlessShell::tray(std::string_view id) const {
  std::lock_guard lock(mutex_);
  auto it = registry_.trays.find(id);
  if (it == registry_.trays.end()) return std::nullopt;
  return it->second.state;
}

std::vector<std::string> HeadlessShell::shortcuts() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  for (const Shortcut& shortcut : registry_.shortcuts) out.push_back(shortcut.text);
  return out;
}

std::vector<HeadlessShell::SentEvent> HeadlessShell::sent() const {
  std::lock_guard lock(mutex_);
  return registry_.sent;
}

std::vector<HeadlessShell::SentEvent> HeadlessShell::sent_named(std::string_view event) const {
  std::lock_guard lock(mutex_);
  std::vector<SentEvent> out;
  for (const SentEvent& sent : registry_.sent)
    if (sent.event == event) out.push_back(sent);
  return out;
}

std::unique_ptr<Shell> make_headless_shell() { return std::make_unique<HeadlessShell>(); }

}  // namespace quillon::platform
