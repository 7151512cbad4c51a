/*
 * Keeps the process's one open X11 desktop in a slot behind a mutex and hands it out as a shared
 * pointer. open_program_desktop fills the slot, program_desktop copies the pointer out, and
 * close_program_desktop empties the slot. A caller that took the pointer before the close keeps
 * that desktop alive until it lets go. The two paste-back functions at the end tie the desktop,
 * the log and the shell together for sending text to the previous application, and look the
 * desktop up at the time of use.
 */
#include "program/program_desktop.h"

#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#include "app/app_error.h"
#include "insert/desktop_insertion.h"
#include "insert/target_reads.h"
#include "logging/log_line.h"
#include "program/main_window.h"

#if QUILLON_TARGET_X11
#include "target/x11/x11_target_desktop.h"
#endif

namespace quillon {
namespace {

std::mutex& desktop_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::shared_ptr<ProgramDesktop>& desktop_slot() {
  static std::shared_ptr<ProgramDesktop> desktop;
  return desktop;
}

// For the process: an application whose writes did not verify is pasted into until it quits.
AxWriteMemo& program_memo() {
  static AxWriteMemo memo;
  return memo;
}

std::chrono::steady_clock::time_point steady_now() { return std::chrono::steady_clock::now(); }

}  // namespace

// The order of the fields matters: each is built from those above it, and destruction runs the
// other way, so x11_ goes last, after the parts that work on its layers.
class ProgramDesktop {
 public:
#if QUILLON_TARGET_X11
  ProgramDesktop(std::unique_ptr<target::X11TargetDesktop> x11, std::function<bool()> shortcut_held)
      : x11_(std::move(x11)),
        layers_(x11_->desktop()),
        restorer_(layers_.clipboard, steady_now, wait_unless_stopped, log_line),
        insertion_(layers_, restorer_, program_memo(), steady_now, log_line,
                   HeldShortcut{std::move(shortcut_held),
                                [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); }}),
        targets_(layers_, std::string(kOwnWindowClass)) {}
#endif

  target::TargetDesktop layers() const { return layers_; }
  TargetApps& targets() { return targets_; }
  Insertion& insertion() { return insertion_; }

 private:
#if QUILLON_TARGET_X11
  std::unique_ptr<target::X11TargetDesktop> x11_;
#endif
  target::TargetDesktop layers_;
  PasteboardRestorer restorer_;  // its thread is joined before the layers go
  DesktopInsertion insertion_;
  DesktopTargetApps targets_;
};

Status open_program_desktop(platform::Shell& shell) {
#if QUILLON_TARGET_X11
  target::X11TargetDesktop::Options options;
  options.own_grab_active = [&shell] { return shell.shortcut_chord_held(); };
  QUILLON_TRY_ASSIGN(std::unique_ptr<target::X11TargetDesktop> x11, target::X11TargetDesktop::open(std::move(options)));
  // Built before the lock is taken. A failed open has already returned above with the slot
  // unchanged, and callers of program_desktop() do not wait while the layers open.
  auto desktop = std::make_shared<ProgramDesktop>(std::move(x11), [&shell] { return shell.shortcut_chord_held(); });
  std::lock_guard lock(desktop_mutex());
  desktop_slot() = std::move(desktop);
  return ok_status();
#else
  (void)shell;
  return make_error(std::string(kNoTargetDesktop));
#endif
}

void close_program_desktop() {
  // Declared outside the locked block, so the last reference is dropped after the mutex is
  // released. The destructor joins the restorer's thread, and under the lock every
  // program_desktop() caller would wait for that.
  std::shared_ptr<ProgramDesktop> closing;
  {
    std::lock_guard lock(desktop_mutex());
    closing = std::move(desktop_slot());
  }
}

std::shared_ptr<ProgramDesktop> program_desktop() {
  std::lock_guard lock(desktop_mutex());
  return desktop_slot();
}

target::TargetDesktop layers_of(ProgramDesktop& desktop) { return desktop.layers(); }
TargetApps& targets_of(ProgramDesktop& desktop) { return desktop.targets(); }
Insertion& insertion_of(ProgramDesktop& desktop) { return desktop.insertion(); }

PasteBackServices program_paste_back_services(const Application& app) {
  PasteBackServices services;
  // The paste-back worker is one of the application's, joined before the desktop closes.
  services.desktop = []() -> std::optional<target::TargetDesktop> {
    // This pointer is released on return, so the layers handed out rely on the worker being joined
    // before the close, not on a reference of their own.
    const std::shared_ptr<ProgramDesktop> desktop = program_desktop();
    if (!desktop) return std::nullopt;
    return desktop->layers();
  };
  services.wait = wait_unless_stopped;
  services.log = log_line;
  services.app_error = [&app](std::string_view text) { (void)emit_app_error(app, text); };
  return services;
}

void program_send_to_previous_app(const Application& app, platform::Shell* shell) {
  send_session_to_previous_app(
      app,
      [shell] {
        if (shell == nullptr) return;
        // The task holds only the shell's address, so the shell must still exist when it runs. The
        // window is looked up inside the task because it may be gone by then.
        shell->post([shell] {
          if (shell->has_window(kMainWindowLabel)) (void)shell->hide_window(kMainWindowLabel);
        });
      },
      program_paste_back_services(app));
}

}  // namespace quillon
