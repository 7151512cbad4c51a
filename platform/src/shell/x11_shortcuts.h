// Global keyboard shortcuts as X11 key grabs on the root window (XWayland on a Wayland session). Each
// chord is grabbed with and without Caps Lock and Num Lock, so the lock keys do not hide it; a grab
// another client holds fails the registration. Held keys report one press and one release; the keyboard
// goes back to the focused application right after the press, so it keeps its focused field while the
// chord is held.
//
// Threads: set_handler from any thread; everything else on the GTK main thread, where the handler runs.
#pragma once

#include <gdk/gdk.h>

#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "shell/shell.h"
#include "shell/shell_rules.h"

union _XEvent;

namespace quillon::platform {

class X11Shortcuts {
 public:
  X11Shortcuts() = default;
  ~X11Shortcuts();  // releases every grab
  X11Shortcuts(const X11Shortcuts&) = delete;
  X11Shortcuts& operator=(const X11Shortcuts&) = delete;

  void set_handler(std::function<void(std::string_view chord, ShortcutState)> handler);

  // The error names the chord.
  Status register_chord(std::string_view text);
  Status unregister_chord(std::string_view text);
  bool has_chord(std::string_view text) const;
  std::size_t count() const { return grabs_.size(); }
  // Releases the grabs registered after the first `count`.
  void keep_first(std::size_t count);
  // True while a chord is held. The X server gives us the keyboard at each press of it (a passive grab
  // turned active, handed back at once), which a probe for another program's keyboard grab must not
  // mistake for one. Any thread.
  bool chord_held() const { return held_.load() > 0; }

 private:
  struct Grab {
    std::string text;  // the chord as registered
    Chord chord;
    unsigned keycode = 0;
    unsigned modifiers = 0;  // X masks
    bool pressed = false;
  };

  static GdkFilterReturn key_filter(GdkXEvent* native, GdkEvent*, gpointer self);
  void report(const std::string& chord, ShortcutState state);
  // A key let go, as XInput 2 reports it whoever has the keyboard.
  void on_raw_release(unsigned keycode);
  // True when the key event belongs to one of our grabs.
  bool on_root_key(const _XEvent& event);
  static void ungrab(const Grab& grab);

  std::mutex mutex_;
  std::function<void(std::string_view, ShortcutState)> handler_;  // under mutex_

  std::vector<Grab> grabs_;
  bool key_filter_installed_ = false;
  std::atomic<int> held_{0};  // chords pressed and not yet released
  int xi_opcode_ = 0;  // XInput's opcode once raw key releases are selected; 0: the keyboard stays grabbed
};

}  // namespace quillon::platform
