#include "shell/x11_shortcuts.h"

#include <algorithm>
#include <utility>

// Xlib last: it defines macros such as None, Bool and Status.
#include <X11/XKBlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>
#undef Status

namespace quillon::platform {
namespace {

// The chord's modifiers as X modifier masks: "cmd" is Super, which X keyboards map to Mod4.
unsigned x_modifiers(unsigned chord_modifiers) {
  unsigned mask = 0;
  if (chord_modifiers & kChordCmd) mask |= Mod4Mask;
  if (chord_modifiers & kChordAlt) mask |= Mod1Mask;
  if (chord_modifiers & kChordShift) mask |= ShiftMask;
  if (chord_modifiers & kChordCtrl) mask |= ControlMask;
  return mask;
}

KeySym key_sym(const std::string& key) {
  if (key == "space") return XK_space;
  if (key == "enter") return XK_Return;
  if (key == "escape") return XK_Escape;
  if (key.size() == 1 && key[0] >= 'a' && key[0] <= 'z') return XK_a + (key[0] - 'a');
  if (key.size() == 1 && key[0] >= '0' && key[0] <= '9') return XK_0 + (key[0] - '0');
  return NoSymbol;
}

// The modifier mask Num Lock sets on this keyboard, 0 when it has none.
unsigned num_lock_mask(Display* display) {
  const KeyCode num_lock = XKeysymToKeycode(display, XK_Num_Lock);
  if (num_lock == 0) return 0;
  XModifierKeymap* map = XGetModifierMapping(display);
  unsigned mask = 0;
  for (int modifier = 0; modifier < 8 && mask == 0; ++modifier)
    for (int k = 0; k < map->max_keypermod; ++k)
      if (map->modifiermap[modifier * map->max_keypermod + k] == num_lock) mask = 1u << modifier;
  XFreeModifiermap(map);
  return mask;
}

// A grab holds for one exact modifier state, so each chord is grabbed with and without the lock keys.
std::vector<unsigned> lock_variants(Display* display) {
  const unsigned num_lock = num_lock_mask(display);
  std::vector<unsigned> variants{0, LockMask};
  if (num_lock != 0 && num_lock != LockMask) {
    variants.push_back(num_lock);
    variants.push_back(num_lock | LockMask);
  }
  return variants;
}

// Asks for raw key releases on the root window (XInput 2.2: delivered whoever holds the keyboard); the
// extension's opcode, or 0 when the server has no XInput 2.2.
int select_raw_key_releases(Display* display) {
  int opcode = 0, event = 0, error = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error)) return 0;
  int major = 2, minor = 2;
  if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2)) return 0;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_RawKeyRelease);
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof(bits)), bits};
  if (XISelectEvents(display, DefaultRootWindow(display), &mask, 1) != Success) return 0;
  return opcode;
}

}  // namespace

X11Shortcuts::~X11Shortcuts() {
  for (const Grab& grab : grabs_) ungrab(grab);
  if (key_filter_installed_) gdk_window_remove_filter(nullptr, &X11Shortcuts::key_filter, this);
}

void X11Shortcuts::set_handler(std::function<void(std::string_view, ShortcutState)> handler) {
  std::lock_guard lock(mutex_);
  handler_ = std::move(handler);
}

GdkFilterReturn X11Shortcuts::key_filter(GdkXEvent* native, GdkEvent*, gpointer self) {
  const auto* event = static_cast<const XEvent*>(native);
  auto* shortcuts = static_cast<X11Shortcuts*>(self);
  // GDK has already fetched a generic event's data for its filters.
  if (event->type == GenericEvent) {
    const XGenericEventCookie& cookie = event->xcookie;
    if (shortcuts->xi_opcode_ != 0 && cookie.extension == shortcuts->xi_opcode_ &&
        cookie.evtype == XI_RawKeyRelease && cookie.data != nullptr) {
      shortcuts->on_raw_release(static_cast<const XIRawEvent*>(cookie.data)->detail);
    }
    return GDK_FILTER_CONTINUE;
  }
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  if (event->xkey.window != event->xkey.root) return GDK_FILTER_CONTINUE;
  return shortcuts->on_root_key(*event) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

Status X11Shortcuts::register_chord(std::string_view text) {
  QUILLON_TRY_ASSIGN(Chord chord, parse_chord(text));
  for (const Grab& grab : grabs_)
    if (grab.chord == chord) return make_error("shortcut " + std::string(text) + " is already registered");

  GdkDisplay* gdk_display = gdk_display_get_default();
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  Grab grab{std::string(text), chord, XKeysymToKeycode(display, key_sym(chord.key)), x_modifiers(chord.modifiers)};
  if (grab.keycode == 0)
    return make_error("failed to register shortcut " + std::string(text) + ": the keyboard has no key " + chord.key);
  if (!key_filter_installed_) {
    // Held keys then repeat presses only, without a release before each.
    XkbSetDetectableAutoRepeat(display, True, nullptr);
    xi_opcode_ = select_raw_key_releases(display);
    gdk_window_add_filter(nullptr, &X11Shortcuts::key_filter, this);
    key_filter_installed_ = true;
  }
  gdk_x11_display_error_trap_push(gdk_display);
  for (unsigned locks : lock_variants(display))
    XGrabKey(display, grab.keycode, grab.modifiers | locks, DefaultRootWindow(display), False, GrabModeAsync,
             GrabModeAsync);
  if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {  // BadAccess: another client holds one of them
    ungrab(grab);
    return make_error(shortcut_taken_error(text));
  }
  grabs_.push_back(std::move(grab));
  return ok_status();
}

void X11Shortcuts::ungrab(const Grab& grab) {
  GdkDisplay* gdk_display = gdk_display_get_default();
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  gdk_x11_display_error_trap_push(gdk_display);
  for (unsigned locks : lock_variants(display))
    XUngrabKey(display, grab.keycode, grab.modifiers | locks, DefaultRootWindow(display));
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

Status X11Shortcuts::unregister_chord(std::string_view text) {
  QUILLON_TRY_ASSIGN(const Chord chord, parse_chord(text));
  auto it = std::find_if(grabs_.begin(), grabs_.end(), [&](const Grab& grab) { return grab.chord == chord; });
  if (it == grabs_.end()) return make_error("shortcut " + std::string(text) + " is not registered");
  if (it->pressed) held_.fetch_sub(1);
  ungrab(*it);
  grabs_.erase(it);
  return ok_status();
}

bool X11Shortcuts::has_chord(std::string_view text) const {
  const Result<Chord> chord = parse_chord(text);
  return chord &&
         std::any_of(grabs_.begin(), grabs_.end(), [&](const Grab& grab) { return grab.chord == chord.value(); });
}

void X11Shortcuts::keep_first(std::size_t count) {
  while (grabs_.size() > count) {
    if (grabs_.back().pressed) held_.fetch_sub(1);
    ungrab(grabs_.back());
    grabs_.pop_back();
  }
}

bool X11Shortcuts::on_root_key(const XEvent& event) {
  const XKeyEvent& key = event.xkey;
  constexpr unsigned kChordMasks = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
  Grab* hit = nullptr;
  for (Grab& grab : grabs_) {
    if (grab.keycode != key.keycode) continue;
    // A release counts for the pressed chord whatever modifiers are still held.
    const bool matches = key.type == KeyPress ? (key.state & kChordMasks) == grab.modifiers : grab.pressed;
    if (matches) {
      hit = &grab;
      break;
    }
  }
  if (hit == nullptr) return false;
  ShortcutState state = ShortcutState::Released;
  if (key.type == KeyPress) {
    // The press turned our passive grab into a grab of the whole keyboard, which the focused application
    // takes as losing the focus (GTK drops its focused widget, so accessibility sees none) for as long as
    // the key is down. With raw key events the keyboard goes back at once and the release comes as a raw
    // event, in order with every later press. A repeat of the held key takes the grab again and is handed
    // back the same way.
    if (xi_opcode_ != 0) XUngrabKeyboard(key.display, key.time);
    if (hit->pressed) return true;  // held: the key repeats
    hit->pressed = true;
    held_.fetch_add(1);
    state = ShortcutState::Pressed;
  } else {
    hit->pressed = false;
    held_.fetch_sub(1);
  }
  report(hit->text, state);
  return true;
}

void X11Shortcuts::report(const std::string& chord, ShortcutState state) {
  std::function<void(std::string_view, ShortcutState)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = handler_;
  }
  if (handler) handler(chord, state);
}

void X11Shortcuts::on_raw_release(unsigned keycode) {
  for (Grab& grab : grabs_) {
    if (grab.keycode != keycode || !grab.pressed) continue;
    grab.pressed = false;
    held_.fetch_sub(1);
    report(grab.text, ShortcutState::Released);
  }
}

}  // namespace quillon::platform
