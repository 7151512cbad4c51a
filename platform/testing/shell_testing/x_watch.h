// A test's own connection to the X display, watching the top-level windows of every client and the root
// window's properties: waits wake on the server's events (windows created, mapped, unmapped, destroyed; a
// window manager's root properties set) instead of polling on a timer.
// The connection also plays another program: it can hold key grabs and press keys (XTest).
#pragma once

#include <poll.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <string>

// Xlib last: it defines macros such as None, Bool and Status.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#undef Status

namespace quillon::test {

// Presses `keys` in order through XTest, then releases them in reverse.
inline void tap(Display* display, std::initializer_list<KeySym> keys) {
  for (KeySym key : keys) XTestFakeKeyEvent(display, XKeysymToKeycode(display, key), True, CurrentTime);
  for (auto key = std::rbegin(keys); key != std::rend(keys); ++key)
    XTestFakeKeyEvent(display, XKeysymToKeycode(display, *key), False, CurrentTime);
  XSync(display, False);
}

// A window's place and size as the server has it.
struct XGeometry {
  int x = 0, y = 0;
  unsigned width = 0, height = 0;
  bool operator==(const XGeometry&) const = default;
};
inline std::optional<XGeometry> x_geometry(Display* display, ::Window window) {
  ::Window root = 0;
  XGeometry g;
  unsigned border = 0, depth = 0;
  if (window == 0 || XGetGeometry(display, window, &root, &g.x, &g.y, &g.width, &g.height, &border, &depth) == 0)
    return std::nullopt;
  return g;
}
// "x,y widthxheight", or "nowhere".
inline std::string x_geometry_text(const std::optional<XGeometry>& g) {
  if (!g) return "nowhere";
  return std::to_string(g->x) + "," + std::to_string(g->y) + " " + std::to_string(g->width) + "x" +
         std::to_string(g->height);
}

// The window that has the keyboard.
inline ::Window x_input_focus(Display* display) {
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  return focus;
}

class XWatch {
 public:
  XWatch() : display_(XOpenDisplay(nullptr)) {
    // Windows of other clients come and go while the test looks at them: a request about one that was
    // just destroyed fails with BadWindow, which Xlib's default handler answers by exiting the process,
    // leaving the test's children running. The watch reads such a window as absent instead.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    if (display_ != nullptr)
      XSelectInput(display_, DefaultRootWindow(display_), SubstructureNotifyMask | PropertyChangeMask);
  }
  ~XWatch() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  XWatch(const XWatch&) = delete;
  XWatch& operator=(const XWatch&) = delete;

  Display* display() const { return display_; }

  // The mapped top-level window titled `title` (its WM_NAME, or its UTF-8 _NET_WM_NAME); 0 when there is
  // none.
  ::Window mapped_window(const std::string& title) const {
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned count = 0;
    ::Window found = 0;
    if (XQueryTree(display_, DefaultRootWindow(display_), &root, &parent, &children, &count) == 0) return 0;
    for (unsigned i = 0; i < count && found == 0; ++i) {
      XWindowAttributes attributes{};
      if (XGetWindowAttributes(display_, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
        continue;
      char* name = nullptr;
      if (XFetchName(display_, children[i], &name) != 0 && name != nullptr) {
        if (title == name) found = children[i];
        XFree(name);
      }
      if (found == 0 && utf8_title(children[i]) == title) found = children[i];  // a title WM_NAME cannot carry
    }
    if (children != nullptr) XFree(children);
    return found;
  }

  // The window's _NET_WM_NAME; empty when it has none.
  std::string utf8_title(::Window window) const {
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, after = 0;
    unsigned char* value = nullptr;
    std::string title;
    if (XGetWindowProperty(display_, window, XInternAtom(display_, "_NET_WM_NAME", False), 0, 1024, False,
                           XInternAtom(display_, "UTF8_STRING", False), &type, &format, &items, &after,
                           &value) == Success &&
        value != nullptr) {
      title.assign(reinterpret_cast<const char*>(value), items);
      XFree(value);
    }
    return title;
  }

  // Checks `condition` now and after every batch of events until it holds; false when `limit` passes.
  bool await(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      if (XPending(display_) == 0) {
        pollfd ready{ConnectionNumber(display_), POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return condition();
      }
      while (XPending(display_) > 0) {
        XEvent event;
        XNextEvent(display_, &event);
      }
    }
    return true;
  }

  // Asks the window to close, as a window manager's close button does.
  void request_close(::Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display_, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, window, False, NoEventMask, &event);
    XFlush(display_);
  }

 private:
  Display* display_;
};

}  // namespace quillon::test
