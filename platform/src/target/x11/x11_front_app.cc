/*
 * Answers which application has the keyboard, asking the X server afresh on each call. The root's
 * active-window property, or else the input focus, gives a window; a search through the window
 * tree finds the client window it belongs to; that window's properties fill the answer. This
 * display work runs under mutex_. The readable name is looked up among the installed desktop
 * entries only after that lock is released, with a cache under a lock of its own.
 */
#include "target/x11/x11_front_app.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <strings.h>

#include "target/x11/xcb_connection.h"

namespace quillon::target {

struct X11FrontApp::Connection {
  std::unique_ptr<XcbConnection> xcb;
  xcb_atom_t active_window = 0, wm_pid = 0, net_wm_name = 0, utf8_string = 0;
};

namespace {

// The window's class and instance from WM_CLASS ("instance\0class\0").
std::optional<std::string> window_class(XcbConnection& xcb, xcb_window_t window) {
  const std::optional<std::string> value = xcb.property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
  if (!value) return std::nullopt;
  // For "xterm\0XTerm\0" first_end is 5, so the text from 6 on, cut at its own zero byte, gives
  // "XTerm". A value with no zero byte gives an empty class rather than none, so client_window
  // still accepts that window.
  const auto first_end = value->find('\0');
  if (first_end == std::string::npos) return std::string();
  std::string app_class = value->substr(first_end + 1);
  if (const auto end = app_class.find('\0'); end != std::string::npos) app_class.resize(end);
  return app_class;
}

// The client window that `window` belongs to: itself or the nearest ancestor carrying WM_CLASS, else
// a direct child carrying it (a frame of a window manager that publishes no active window).
std::optional<xcb_window_t> client_window(XcbConnection& xcb, xcb_window_t window) {
  // The focus often sits on an inner window without WM_CLASS, so the search climbs towards the
  // root and stops before testing it.
  for (xcb_window_t current = window; current != XCB_WINDOW_NONE && current != xcb.root();) {
    if (window_class(xcb, current)) return current;
    XcbReply<xcb_query_tree_reply_t> tree(
        xcb_query_tree_reply(xcb.get(), xcb_query_tree(xcb.get(), current), nullptr));
    if (!tree) return std::nullopt;
    current = tree->parent;
  }
  // Nothing was found on the way up, so look one level below the starting window, not below the
  // last ancestor reached.
  XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(xcb.get(), xcb_query_tree(xcb.get(), window), nullptr));
  if (!tree) return std::nullopt;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  // The server lists children from bottom to top; counting down takes the topmost match.
  for (int i = xcb_query_tree_children_length(tree.get()) - 1; i >= 0; --i) {
    if (window_class(xcb, children[i])) return children[i];
  }
  return std::nullopt;
}

}  // namespace

Result<std::unique_ptr<X11FrontApp>> X11FrontApp::open(const std::string& display) {
  auto connection = std::make_unique<Connection>();
  connection->xcb = XcbConnection::open(display);
  if (!connection->xcb) return make_error(std::string("cannot open the X display"));
  connection->active_window = connection->xcb->atom("_NET_ACTIVE_WINDOW");
  connection->wm_pid = connection->xcb->atom("_NET_WM_PID");
  connection->net_wm_name = connection->xcb->atom("_NET_WM_NAME");
  connection->utf8_string = connection->xcb->atom("UTF8_STRING");
  return std::unique_ptr<X11FrontApp>(new X11FrontApp(std::move(connection)));
}

X11FrontApp::X11FrontApp(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {}
X11FrontApp::~X11FrontApp() = default;

std::optional<TargetApp> X11FrontApp::front_app() {
  TargetApp app;
  {
    std::lock_guard lock(mutex_);
    XcbConnection& xcb = *connection_->xcb;
    xcb_window_t focus = XCB_WINDOW_NONE;
    // A property that is present decides alone: if it holds XCB_WINDOW_NONE, the check below
    // returns no app and the input focus is not asked.
    if (auto active = xcb.cardinal(xcb.root(), connection_->active_window, XCB_ATOM_WINDOW)) {
      focus = *active;
    } else {
      XcbReply<xcb_get_input_focus_reply_t> input(
          xcb_get_input_focus_reply(xcb.get(), xcb_get_input_focus(xcb.get()), nullptr));
      if (!input) return std::nullopt;
      focus = input->focus;
      // Focus follows the pointer: the window under it has the keyboard.
      if (focus == XCB_INPUT_FOCUS_POINTER_ROOT) {
        XcbReply<xcb_query_pointer_reply_t> pointer(
            xcb_query_pointer_reply(xcb.get(), xcb_query_pointer(xcb.get(), xcb.root()), nullptr));
        // This is the root's direct child under the pointer, which may be a frame, or none over
        // the bare root.
        focus = pointer ? pointer->child : xcb_window_t{XCB_WINDOW_NONE};
      }
    }
    if (focus == XCB_WINDOW_NONE || focus == xcb.root()) return std::nullopt;
    const std::optional<xcb_window_t> window = client_window(xcb, focus);
    if (!window) return std::nullopt;
    app.window = *window;
    app.app_class = window_class(xcb, *window).value_or("");
    app.pid = static_cast<std::int32_t>(xcb.cardinal(*window, connection_->wm_pid, XCB_ATOM_CARDINAL).value_or(0));
    app.title = xcb.property(*window, connection_->net_wm_name, connection_->utf8_string).value_or("");
    if (app.title.empty()) app.title = app.app_class;
  }
  // Outside the mutex_ block, so a slow scan of desktop entries doesn't hold up other callers'
  // display queries and the two locks are never held together.
  app.name = desktop_entry_name(app.app_class).value_or(app.app_class);
  return app;
}

std::optional<std::string> X11FrontApp::desktop_entry_name(const std::string& app_class) {
  if (app_class.empty()) return std::nullopt;
  {
    std::lock_guard lock(names_mutex_);
    // A remembered "no entry" is a hit too, so a class without one is scanned once; entries
    // installed later go unnoticed for classes already asked about.
    if (const auto found = names_.find(app_class); found != names_.end()) return found->second;
  }
  // The scan holds no lock. Two threads may scan for the same class at once; the later one just
  // overwrites the stored result.
  std::optional<std::string> by_wm_class, by_file;
  GList* all = g_app_info_get_all();
  for (GList* item = all; item != nullptr; item = item->next) {
    if (!G_IS_DESKTOP_APP_INFO(item->data)) continue;
    auto* info = G_DESKTOP_APP_INFO(item->data);
    const char* name = g_app_info_get_name(G_APP_INFO(info));
    if (name == nullptr) continue;
    const char* wm_class = g_desktop_app_info_get_startup_wm_class(info);
    // The first exact, case-sensitive match wins and takes precedence over any match by file name,
    // wherever that stands in the list.
    if (!by_wm_class && wm_class != nullptr && app_class == wm_class) by_wm_class = name;
    if (const char* id = g_app_info_get_id(G_APP_INFO(info)); !by_file && id != nullptr) {
      std::string stem(id);
      // The suffix has 8 characters: "editor.desktop" is cut from 14 to 6, leaving "editor".
      if (stem.size() > 8 && stem.ends_with(".desktop")) stem.resize(stem.size() - 8);
      if (strcasecmp(stem.c_str(), app_class.c_str()) == 0) by_file = name;
    }
  }
  // The names found were copied into strings, so they outlive the entries freed here.
  g_list_free_full(all, g_object_unref);
  std::optional<std::string> name = by_wm_class ? by_wm_class : by_file;
  std::lock_guard lock(names_mutex_);
  names_[app_class] = name;
  return name;
}

}  // namespace quillon::target
