#include "shell/gtk_shell.h"

#include <gtk/gtk.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "logging/log_line.h"
#include "memory/library_kept.h"
#include "shell/gtk_shell_parts.h"

// Xlib last: it defines macros such as None, Bool and Status.
#include <gdk/gdkx.h>
#undef Status

namespace quillon::platform {
namespace {

Status loop_not_running() { return make_error(loop_not_running_error()); }

// The save to run when the display is lost; Xlib's handler is one plain function for the process.
std::mutex g_display_lost_mutex;
std::function<void()> g_display_lost_save;

// How long the save may take before the process ends without it (SIGALRM's default action).
constexpr unsigned kDisplayLostSaveSeconds = 10;

// Xlib calls this when a connection to the X server breaks, on the thread whose request failed; it
// must not return (Xlib would end the process at once) and must not talk to the server again. The
// first thread logs, saves and ends the process; any other that gets here waits for that end.
int on_display_io_error(Display*) {
  static std::atomic<bool> entered{false};
  if (entered.exchange(true)) {
    for (;;) ::pause();
  }
  log_line("display: the connection to the X server is lost \u2014 saving and exiting");
  std::function<void()> save;
  {
    std::lock_guard lock(g_display_lost_mutex);
    save = g_display_lost_save;
  }
  // A save that waits on a thread stuck in here must not keep the process alive.
  ::alarm(kDisplayLostSaveSeconds);
  if (save) save();
  log_line("display: saved; exiting");
  std::fflush(nullptr);
  ::_exit(1);
}

}  // namespace

bool GtkShell::open_display() {
  // Set once per process: GDK keeps its copy of each and drops the previous one without freeing it.
  static std::once_flag settings;
  std::call_once(settings, [] {
    // Key grabs, window placement and keeping above need X; on a Wayland session that is XWayland.
    gdk_set_allowed_backends("x11");
    // The windows' WM_CLASS ("quillon", "com.quillon.app") is what desktops match against the desktop
    // entry, and how the program tells its own windows from the applications it types into.
    if (g_get_prgname() == nullptr) g_set_prgname("quillon");
    LibraryKeptAllocations kept;
    gdk_set_program_class("com.quillon.app");
  });
  if (!gtk_init_check(nullptr, nullptr)) return false;
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return false;
  // After GDK's own, which ends the process without a word or a save.
  XSetIOErrorHandler(&on_display_io_error);
  return true;
}

std::unique_ptr<GtkShell> GtkShell::create() {
  if (!open_display()) return nullptr;
  return std::unique_ptr<GtkShell>(new GtkShell());
}

GtkShell::GtkShell() : parts_(std::make_unique<Parts>()) {}

GtkShell::~GtkShell() = default;

void GtkShell::set_assets(AssetMap assets) { parts_->windows.set_assets(std::move(assets)); }

void GtkShell::set_command_handler(CommandHandler handler) { parts_->windows.set_command_handler(std::move(handler)); }

void GtkShell::set_shortcut_handler(std::function<void(std::string_view, ShortcutState)> handler) {
  parts_->shortcuts.set_handler(std::move(handler));
}

// --- windows -------------------------------------------------------------------------------------

Status GtkShell::create_window(const WindowSpec& spec) {
  return parts_->on_main<Status>(loop_not_running(), [&] { return parts_->windows.create(spec); });
}

bool GtkShell::has_window(std::string_view label) { return parts_->windows.exists(label); }

std::optional<PhysicalSize> GtkShell::inner_size(std::string_view label) {
  return parts_->on_main<std::optional<PhysicalSize>>(std::nullopt, [&]() -> std::optional<PhysicalSize> {
    WebWindow* window = parts_->windows.find(label);
    if (window == nullptr) return std::nullopt;
    return GtkWindows::inner_size(*window);
  });
}

std::optional<PhysicalPosition> GtkShell::outer_position(std::string_view label) {
  return parts_->on_main<std::optional<PhysicalPosition>>(std::nullopt, [&]() -> std::optional<PhysicalPosition> {
    WebWindow* window = parts_->windows.find(label);
    if (window == nullptr) return std::nullopt;
    return GtkWindows::outer_position(*window);
  });
}

Status GtkShell::set_inner_size(std::string_view label, PhysicalSize size) {
  QUILLON_TRY(check_size(label, size));
  return parts_->with_window(label, [size](WebWindow& window) { GtkWindows::resize(window, size); });
}

Status GtkShell::set_outer_position(std::string_view label, PhysicalPosition position) {
  return parts_->with_window(label, [position](WebWindow& window) { GtkWindows::move(window, position); });
}

Status GtkShell::set_logical_size(std::string_view label, double width, double height) {
  QUILLON_TRY_ASSIGN(const PhysicalSize points, whole_points_size(label, width, height));
  return parts_->with_window(label, [points](WebWindow& window) { GtkWindows::resize_points(window, points); });
}

Status GtkShell::set_logical_position(std::string_view label, double x, double y) {
  QUILLON_TRY_ASSIGN(const PhysicalPosition points, whole_points_position(label, x, y));
  return parts_->with_window(label, [points](WebWindow& window) { GtkWindows::move_points(window, points); });
}

std::vector<ScreenRect> GtkShell::screens() {
  return parts_->on_main<std::vector<ScreenRect>>({}, [] { return GtkWindows::screens(); });
}

Status GtkShell::show_window(std::string_view label) { return parts_->with_window(label, &GtkWindows::show); }

Status GtkShell::show_window_inactive(std::string_view label) {
  return parts_->with_window(label, &GtkWindows::show_inactive);
}

Status GtkShell::hide_window(std::string_view label) {
  return parts_->with_window(label, [](WebWindow& window) { gtk_widget_hide(window.widget); });
}

Status GtkShell::close_window(std::string_view label) { return parts_->with_window(label, &GtkWindows::close); }

Status GtkShell::set_always_on_top(std::string_view label, bool on_top) {
  return parts_->with_window(
      label, [on_top](WebWindow& window) { gtk_window_set_keep_above(GTK_WINDOW(window.widget), on_top); });
}

bool GtkShell::make_floating_panel(std::string_view label) {
  return parts_->on_main<bool>(false, [&] {
    WebWindow* window = parts_->windows.find(label);
    if (window == nullptr) return false;
    GtkWindows::make_floating_panel(*window);
    return true;
  });
}

bool GtkShell::on_window_event(std::string_view label, std::function<void(WindowEventKind)> handler) {
  return parts_->on_main<bool>(false, [&] {
    WebWindow* window = parts_->windows.find(label);
    if (window == nullptr) return false;
    window->on_event = std::move(handler);
    return true;
  });
}

Status GtkShell::emit_to(std::string_view label, std::string_view event, std::string_view payload_json) {
  QUILLON_TRY(check_event(event, payload_json));
  return parts_->with_window(label, [windows = &parts_->windows, event = std::string(event),
                                     payload = std::string(payload_json)](WebWindow& window) {
    windows->deliver(window, event, payload);
  });
}

Status GtkShell::emit_all(std::string_view event, std::string_view payload_json) {
  QUILLON_TRY(check_event(event, payload_json));
  auto send = [windows = &parts_->windows, event = std::string(event), payload = std::string(payload_json)] {
    windows->deliver_to_all(event, payload);
  };
  if (parts_->loop.on_loop_thread())
    send();
  else
    parts_->loop.post(std::move(send));
  return ok_status();
}

// --- tray ----------------------------------------------------------------------------------------

Status GtkShell::create_tray(std::string_view id, const TrayIcon& icon, const TrayMenu& menu,
                             std::function<void(std::string_view)> on_item) {
  return parts_->on_main<Status>(loop_not_running(),
                                 [&] { return parts_->trays.create(id, icon, menu, std::move(on_item)); });
}

bool GtkShell::has_tray(std::string_view id) { return parts_->trays.exists(id); }

Status GtkShell::set_tray_menu(std::string_view id, const TrayMenu& menu) {
  return parts_->on_main<Status>(loop_not_running(), [&] { return parts_->trays.set_menu(id, menu); });
}

Status GtkShell::set_tray_title(std::string_view id, std::string_view title) {
  return parts_->on_main<Status>(loop_not_running(), [&] { return parts_->trays.set_title(id, title); });
}

// --- shortcuts -----------------------------------------------------------------------------------

Status GtkShell::register_shortcut(std::string_view chord) {
  return parts_->on_main<Status>(loop_not_running(), [&] { return parts_->shortcuts.register_chord(chord); });
}

Status GtkShell::unregister_shortcut(std::string_view chord) {
  return parts_->on_main<Status>(loop_not_running(), [&] { return parts_->shortcuts.unregister_chord(chord); });
}

bool GtkShell::has_shortcut(std::string_view chord) {
  return parts_->on_main<bool>(false, [&] { return parts_->shortcuts.has_chord(chord); });
}

bool GtkShell::shortcut_chord_held() { return parts_->shortcuts.chord_held(); }

// --- the loop ------------------------------------------------------------------------------------

void GtkShell::post(std::function<void()> task) { parts_->loop.post(std::move(task)); }

Shell::RunResult GtkShell::run(std::function<Status()> setup, std::function<void(RunEvent)> on_event) {
  if (!parts_->loop.on_loop_thread())
    return {1, make_error("run() must be called on the thread that created the shell")};
  const std::vector<std::string> windows_before = parts_->windows.labels();
  const std::vector<std::string> trays_before = parts_->trays.ids();
  const std::size_t grabs_before = parts_->shortcuts.count();
  return parts_->loop.run(std::move(setup), std::move(on_event), [&] {
    auto added = [](const std::vector<std::string>& now, const std::vector<std::string>& before) {
      const std::set<std::string> kept(before.begin(), before.end());
      std::vector<std::string> out;
      for (const std::string& name : now)
        if (!kept.contains(name)) out.push_back(name);
      return out;
    };
    for (const std::string& label : added(parts_->windows.labels(), windows_before))
      parts_->windows.destroy_quietly(label);
    for (const std::string& id : added(parts_->trays.ids(), trays_before)) parts_->trays.remove(id);
    parts_->shortcuts.keep_first(grabs_before);
  });
}

bool GtkShell::request_exit(int status) { return parts_->loop.request_exit(status); }

void GtkShell::on_display_lost(std::function<void()> save) {
  std::lock_guard lock(g_display_lost_mutex);
  g_display_lost_save = std::move(save);
}

void GtkShell::restart() { restart_process(); }

std::unique_ptr<Shell> make_desktop_shell() { return GtkShell::create(); }

}  // namespace quillon::platform
