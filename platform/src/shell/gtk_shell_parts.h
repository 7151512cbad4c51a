// What the GTK shell is made of, and how calls from other threads reach the main thread. Shared by
// the shell and the test shell that drives it (shell_testing/gtk_test_shell.h).
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "shell/event_loop.h"
#include "shell/gtk_shell.h"
#include "shell/gtk_tray.h"
#include "shell/gtk_windows.h"
#include "shell/shell_rules.h"
#include "shell/x11_shortcuts.h"

namespace quillon::platform {

struct GtkShell::Parts {
  // Destroyed in reverse: the shortcuts, trays and windows go while the loop still exists.
  EventLoop loop{nullptr};
  GtkWindows windows{loop};
  GtkTrays trays;
  X11Shortcuts shortcuts;

  // Runs `work` on the window now when on the main thread; from another thread, checks the window
  // exists and posts it.
  Status with_window(std::string_view label, std::function<void(WebWindow&)> work) {
    if (loop.on_loop_thread()) {
      WebWindow* window = windows.find(label);
      if (window == nullptr) return make_error(no_window_error(label));
      work(*window);
      return ok_status();
    }
    if (!windows.exists(label)) return make_error(no_window_error(label));
    loop.post([this, label = std::string(label), work = std::move(work)] {
      if (WebWindow* window = windows.find(label)) work(*window);
    });
    return ok_status();
  }

  // Runs `work` on the main thread and returns its result; `fallback` when no loop can carry it.
  template <class R, class F>
  R on_main(R fallback, F&& work) {
    if (loop.on_loop_thread()) return work();
    std::optional<R> result;
    if (!loop.call([&] { result = work(); })) return fallback;
    return std::move(*result);
  }
};

}  // namespace quillon::platform
