/*
 * Records windows, trays and shortcuts in one registry instead of showing them, and runs handlers
 * on a GLib main loop over a context of its own. Calls read or change the registry under mutex_,
 * which is not recursive. Whatever runs a handler copies it under the mutex and calls it after the
 * unlock, so a handler may call back into the shell. Window events and shortcuts travel as posted
 * tasks, while a page's command is carried by the loop's call(). When setup fails inside run(),
 * the registry is put back as it was before.
 */
#include "shell/headless_shell.h"

#include <glib.h>

#include <algorithm>

#include "shell/event_loop.h"

namespace quillon::platform {

// Searches by label in creation order. The caller must hold mutex_, and the pointer is good only
// until the vector grows or loses an entry, so it must not be kept past the lock.
HeadlessShell::Window* HeadlessShell::Registry::find_window(std::string_view label) {
  for (auto& [name, window] : windows)
    if (name == label) return &window;
  return nullptr;
}

HeadlessShell::HeadlessShell() {
  // A new context keeps this loop's sources apart from GLib's default one. The unref below gives
  // up the constructor's reference, so the context lives on through the one the loop holds.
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

Status HeadlessShell::create_window(const WindowSpec& spec) {
  QUILLON_TRY(check_window_spec(spec));
  // Lookup and insertion happen under one lock, so two threads creating the same label cannot both
  // succeed.
  std::lock_guard lock(mutex_);
  if (registry_.find_window(spec.label) != nullptr)
    return make_error("a window labelled " + spec.label + " exists already");
  Window window;
  window.state.spec = spec;
  window.state.inner_size = {spec.width, spec.height};
  window.state.visible = spec.visible;
  window.state.always_on_top = spec.always_on_top;
  registry_.windows.emplace_back(spec.label, std::move(window));
  return ok_status();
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

// Runs `change` with mutex_ held, so it must only touch the state it is given: calling a public
// method that locks would deadlock. An unknown label gives an error and `change` is not run.
Status HeadlessShell::update_window(std::string_view label, const std::function<void(WindowState&)>& change) {
  std::lock_guard lock(mutex_);
  Window* window = registry_.find_window(label);
  if (window == nullptr) return make_error(no_window_error(label));
  change(window->state);
  return ok_status();
}

Status HeadlessShell::set_inner_size(std::string_view label, PhysicalSize size) {
  QUILLON_TRY(check_size(label, size));
  return update_window(label, [&](WindowState& state) { state.inner_size = size; });
}

Status HeadlessShell::set_outer_position(std::string_view label, PhysicalPosition position) {
  return update_window(label, [&](WindowState& state) { state.outer_position = position; });
}

Status HeadlessShell::set_logical_size(std::string_view label, double width, double height) {
  // Fractions become whole points before the ordinary setter takes over, so 444 by 127.6 is
  // recorded as 444 by 128.
  QUILLON_TRY_ASSIGN(const PhysicalSize size, whole_points_size(label, width, height));
  return set_inner_size(label, size);
}

Status HeadlessShell::set_logical_position(std::string_view label, double x, double y) {
  QUILLON_TRY_ASSIGN(const PhysicalPosition position, whole_points_position(label, x, y));
  return set_outer_position(label, position);
}

std::vector<ScreenRect> HeadlessShell::screens() {
  std::lock_guard lock(mutex_);
  return screens_;
}

Status HeadlessShell::show_window(std::string_view label) {
  return update_window(label, [](WindowState& state) {
    state.visible = true;
    // Assigned rather than only set: showing a floating panel also clears a focus recorded before
    // it became a panel.
    state.focused = !state.floating_panel;
  });
}

Status HeadlessShell::show_window_inactive(std::string_view label) {
  return update_window(label, [](WindowState& state) { state.visible = true; });
}

Status HeadlessShell::hide_window(std::string_view label) {
  return update_window(label, [](WindowState& state) {
    state.visible = false;
    state.focused = false;
  });
}

Status HeadlessShell::close_window(std::string_view label) {
  if (!has_window(label)) return make_error(no_window_error(label));
  post_window_event(label, WindowEventKind::CloseRequested);
  return ok_status();
}

void HeadlessShell::post_window_event(std::string_view label, WindowEventKind kind) {
  post([this, label = std::string(label), kind] {
    // Looks the window up afresh for each event and reports whether it was there. An absent
    // handler still counts as delivered, so a close goes on to remove a window that nobody listens
    // to.
    auto deliver = [&](WindowEventKind event, bool remove) {
      std::function<void(WindowEventKind)> handler;
      {
        std::lock_guard lock(mutex_);
        Window* window = registry_.find_window(label);
        if (window == nullptr) return false;
        handler = window->on_event;
        // The handler has to be copied before this, since erasing the entry destroys the stored
        // one. The window is therefore already gone from the registry when its Destroyed handler
        // runs.
        if (remove) std::erase_if(registry_.windows, [&](const auto& entry) { return entry.first == label; });
      }
      if (handler) handler(event);
      return true;
    };
    if (kind == WindowEventKind::CloseRequested) {
      // Of two close requests queued for one window, the second finds it gone and stops here,
      // unless the label has been created again by then.
      if (deliver(kind, false)) deliver(WindowEventKind::Destroyed, true);
    } else {
      deliver(kind, kind == WindowEventKind::Destroyed);
    }
  });
}

Status HeadlessShell::set_always_on_top(std::string_view label, bool on_top) {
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
  // Replaces the handler set before. The flag is read from the stored handler because the
  // parameter has been moved from.
  window->on_event = std::move(handler);
  window->state.has_event_handler = static_cast<bool>(window->on_event);
  return true;
}

// --- tray ----------------------------------------------------------------------------------------

Status HeadlessShell::create_tray(std::string_view id, const TrayIcon& icon, const TrayMenu& menu,
                                      std::function<void(std::string_view)> on_item) {
  QUILLON_TRY(check_tray_icon(id, icon));
  std::lock_guard lock(mutex_);
  if (registry_.trays.contains(id)) return make_error("a tray icon " + std::string(id) + " exists already");
  registry_.trays.emplace(std::string(id), Tray{{icon, menu, ""}, std::move(on_item)});
  return ok_status();
}

bool HeadlessShell::has_tray(std::string_view id) {
  std::lock_guard lock(mutex_);
  return registry_.trays.contains(id);
}

Status HeadlessShell::set_tray_menu(std::string_view id, const TrayMenu& menu) {
  std::lock_guard lock(mutex_);
  auto it = registry_.trays.find(id);
  if (it == registry_.trays.end()) return make_error(no_tray_error(id));
  it->second.state.menu = menu;
  return ok_status();
}

Status HeadlessShell::set_tray_title(std::string_view id, std::string_view title) {
  std::lock_guard lock(mutex_);
  auto it = registry_.trays.find(id);
  if (it == registry_.trays.end()) return make_error(no_tray_error(id));
  it->second.state.title = std::string(title);
  return ok_status();
}

// --- shortcuts -----------------------------------------------------------------------------------

Status HeadlessShell::register_shortcut(std::string_view text) {
  // Chords are compared in parsed form, not as text: once "ctrl+space" is registered, "CTRL+SPACE"
  // is refused as a duplicate, with the caller's spelling in the message.
  QUILLON_TRY_ASSIGN(Chord chord, parse_chord(text));
  std::lock_guard lock(mutex_);
  for (const Shortcut& shortcut : registry_.shortcuts)
    if (shortcut.chord == chord) return make_error("shortcut " + std::string(text) + " is already registered");
  // An override runs with mutex_ held, so it must not call a method that locks.
  if (chord_taken(chord)) return make_error(shortcut_taken_error(text));
  registry_.shortcuts.push_back({std::string(text), std::move(chord)});
  return ok_status();
}

Status HeadlessShell::unregister_shortcut(std::string_view text) {
  QUILLON_TRY_ASSIGN(const Chord chord, parse_chord(text));
  std::lock_guard lock(mutex_);
  auto& shortcuts = registry_.shortcuts;
  auto it = std::find_if(shortcuts.begin(), shortcuts.end(), [&](const Shortcut& s) { return s.chord == chord; });
  if (it == shortcuts.end()) return make_error("shortcut " + std::string(text) + " is not registered");
  shortcuts.erase(it);
  return ok_status();
}

bool HeadlessShell::has_shortcut(std::string_view text) {
  const Result<Chord> chord = parse_chord(text);
  if (!chord) return false;
  std::lock_guard lock(mutex_);
  return std::any_of(registry_.shortcuts.begin(), registry_.shortcuts.end(),
                     [&](const Shortcut& shortcut) { return shortcut.chord == chord.value(); });
}

bool HeadlessShell::fire_shortcut(std::string_view text, ShortcutState state) {
  const Result<Chord> chord = parse_chord(text);
  if (!chord) return false;
  // Carries the text from registration out of the lock. Firing "shift+alt+space" for a chord
  // registered as "alt+shift+space" passes the latter to the handler.
  std::string registered;
  {
    std::lock_guard lock(mutex_);
    for (const Shortcut& shortcut : registry_.shortcuts)
      if (shortcut.chord == *chord) registered = shortcut.text;
  }
  if (registered.empty()) return false;
  post([this, registered, state] {
    std::function<void(std::string_view, ShortcutState)> handler;
    {
      std::lock_guard lock(mutex_);
      // Read when the task runs, not when it was queued, so a handler replaced in between gets the
      // call.
      handler = shortcut_handler_;
    }
    if (handler) handler(registered, state);
  });
  return true;
}

// --- events to pages -----------------------------------------------------------------------------

Status HeadlessShell::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  QUILLON_TRY(check_event(event, payload_json));
  if (!has_window(label)) return make_error(no_window_error(label));
  event_sent(label, event, payload_json);
  return ok_status();
}

Status HeadlessShell::emit_all(std::string_view event, std::string_view payload_json) {
  QUILLON_TRY(check_event(event, payload_json));
  event_sent("", event, payload_json);
  return ok_status();
}

// --- commands from pages -------------------------------------------------------------------------

void HeadlessShell::call_command_as_page(std::string_view label, std::string_view command, std::string_view args_json,
                                         CommandResponder::Deliver deliver) {
  // The lambda borrows the arguments by reference, so this relies on call() either finishing the
  // lambda before it returns or returning false without having run it.
  const bool carried = loop_->call([&] {
    CommandHandler handler;
    {
      std::lock_guard lock(mutex_);
      if (registry_.find_window(label) == nullptr) {
        deliver({false, no_window_error(label)});
        return;
      }
      handler = command_handler_;
    }
    run_command_call(handler, label, command, args_json, std::move(deliver));
  });
  // `deliver` is still whole here, because it is moved from only inside a lambda that did not run.
  if (!carried) deliver({false, loop_not_running_error()});
}

std::vector<HeadlessShell::WindowState> HeadlessShell::window_states() const {
  std::lock_guard lock(mutex_);
  std::vector<WindowState> out;
  for (const auto& entry : registry_.windows) out.push_back(entry.second.state);
  return out;
}

// --- the loop ------------------------------------------------------------------------------------

void HeadlessShell::post(std::function<void()> task) { loop_->post(std::move(task)); }

Shell::RunResult HeadlessShell::run(std::function<Status()> setup, std::function<void(RunEvent)> on_event) {
  Registry before;
  {
    std::lock_guard lock(mutex_);
    // A full copy, since setup may change windows that already existed as well as add new ones.
    // The lock is released before the loop runs, because setup and the handlers take it
    // themselves.
    before = registry_;
  }
  // The last argument undoes a failed setup: a window resized from 1024 by 720 to 10 by 10 is back
  // at 1024 by 720 afterwards. It moves `before` away, so it works once.
  return loop_->run(std::move(setup), std::move(on_event), [&] {
    std::lock_guard lock(mutex_);
    registry_ = std::move(before);
  });
}

bool HeadlessShell::request_exit(int status) { return loop_->request_exit(status); }

void HeadlessShell::restart() { restart_process(); }

std::unique_ptr<Shell> make_headless_shell() { return std::make_unique<HeadlessShell>(); }

}  // namespace quillon::platform
