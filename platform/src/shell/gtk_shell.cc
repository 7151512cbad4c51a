#include "shell/gtk_shell.h"

#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <nlohmann/json.hpp>
#include <sys/stat.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "shell/event_loop.h"
#include "shell/shell_rules.h"

// Xlib last: it defines macros such as None, Bool and Status.
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <gdk/gdkx.h>

namespace quillon::platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kScheme = "quillon";
constexpr const char* kPageBase = "quillon://app/";
constexpr const char* kMessageChannel = "quillon";
constexpr std::size_t kMaxHeldEvents = 256;

// Only our own files run: scripts from our scheme alone (no inline script, no eval), no network.
constexpr const char* kContentPolicy =
    "default-src 'self' quillon:; script-src 'self' quillon:; style-src 'self' 'unsafe-inline' quillon:; "
    "img-src 'self' data: quillon:; font-src 'self' data: quillon:; media-src 'self' quillon:; "
    "connect-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";

// Defines window.quillon in every page before its own scripts run (see gtk_shell.h).
constexpr const char* kBridgeScript = R"js((function () {
  'use strict';
  if (window.quillon) return;
  var channel = window.webkit.messageHandlers.quillon;
  var listeners = new Map();
  function invoke(name, args) {
    var json;
    try {
      json = JSON.stringify(args === undefined ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    if (typeof json !== 'string') return Promise.reject('the arguments of ' + name + ' are not JSON');
    return channel.postMessage({ name: String(name), args: json }).then(function (reply) {
      if (!reply.ok) throw reply.text;
      return JSON.parse(reply.text);
    });
  }
  function listen(event, fn) {
    var set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
    }
    var entry = function (message) { fn(message); };
    set.add(entry);
    return function () { set.delete(entry); };
  }
  function emit(event, payloadJson) {
    var set = listeners.get(event);
    if (!set || set.size === 0) return;
    var payload = JSON.parse(payloadJson);
    Array.from(set).forEach(function (fn) {
      try {
        fn({ event: event, payload: payload });
      } catch (e) {
        console.error(e);
      }
    });
  }
  var api = { invoke: invoke, listen: listen };
  Object.defineProperty(api, '__emit', { value: emit });
  Object.defineProperty(window, 'quillon', { value: Object.freeze(api), enumerable: true });
})();
)js";

// Arguments "event" and "payload" (the JSON text) come as a dictionary: nothing is spliced into script.
constexpr const char* kEmitBody = "window.quillon.__emit(event, payload);";

// The colour template icons are tinted with: light, for the dark panels of most desktops.
constexpr guint8 kTrayTint = 0xF2;

const char* kItemIdKey = "quillon-item-id";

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

bool read_string_property(JSCValue* object, const char* name, std::string& out) {
  if (!jsc_value_is_object(object)) return false;
  JSCValue* value = jsc_value_object_get_property(object, name);
  const bool is_string = jsc_value_is_string(value);
  if (is_string) {
    char* text = jsc_value_to_string(value);
    out = text;
    g_free(text);
  }
  g_object_unref(value);
  return is_string;
}

// An owner-only folder for the files other programs must read (tray icons): $XDG_RUNTIME_DIR/quillon
// when it is ours and private, else a fresh private folder under the temporary directory.
std::optional<fs::path> private_runtime_folder(bool& temporary, std::string& error) {
  temporary = false;
  const char* runtime = g_getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && g_path_is_absolute(runtime)) {
    const fs::path folder = fs::path(runtime) / "quillon";
    struct stat info{};
    if ((mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) && lstat(folder.c_str(), &info) == 0 &&
        S_ISDIR(info.st_mode) && info.st_uid == getuid() && (info.st_mode & 077) == 0)
      return folder;
  }
  GError* failure = nullptr;
  char* made = g_dir_make_tmp("quillon-XXXXXX", &failure);
  if (made == nullptr) {
    error = std::string("cannot create a folder for the tray icon: ") + failure->message;
    g_error_free(failure);
    return std::nullopt;
  }
  fs::path folder = made;
  g_free(made);
  temporary = true;
  return folder;
}

ShellError write_tray_png(const TrayIcon& icon, const fs::path& file) {
  std::vector<guint8> pixels(icon.rgba.size());
  for (std::size_t i = 0; i < pixels.size(); i += 4) {
    pixels[i] = pixels[i + 1] = pixels[i + 2] = kTrayTint;
    pixels[i + 3] = icon.rgba[i + 3];
  }
  const int side = static_cast<int>(icon.size);
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, side, side, side * 4, nullptr, nullptr);
  GError* failure = nullptr;
  const gboolean saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &failure, nullptr);
  g_object_unref(pixbuf);
  if (saved) return std::nullopt;
  std::string error = "cannot write the tray icon " + file.string() + ": " + failure->message;
  g_error_free(failure);
  return error;
}

std::string file_safe(std::string_view id) {
  std::string out;
  for (char c : id) out += g_ascii_isalnum(c) || c == '-' || c == '_' ? c : '_';
  return out;
}

}  // namespace

// --- state ---------------------------------------------------------------------------------------

struct WebWindow {
  GtkShell::Impl* shell = nullptr;
  std::string label;
  GtkWidget* widget = nullptr;  // the GtkWindow
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // our reference
  bool resizable = true;
  bool panel = false;
  bool loaded = false;
  std::deque<std::pair<std::string, std::string>> held;  // events waiting for the page
  std::function<void(WindowEventKind)> on_event;
  // The geometry of the last configure event, in logical points.
  int x = INT_MIN, y = INT_MIN, width = -1, height = -1;
};

struct Tray {
  GtkShell::Impl* shell = nullptr;
  std::string id;
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;  // our reference
  std::function<void(std::string_view)> on_item;
  fs::path icon_file;

  ~Tray() {
    if (indicator != nullptr) g_object_unref(indicator);
    if (menu != nullptr) {
      gtk_widget_destroy(menu);
      g_object_unref(menu);
    }
    std::error_code ignored;
    fs::remove(icon_file, ignored);
  }
};

struct Grab {
  std::string text;  // the chord as registered
  Chord chord;
  KeyCode keycode = 0;
  unsigned modifiers = 0;  // X masks
  bool pressed = false;
};

struct GtkShell::Impl {
  EventLoop loop{nullptr};
  WebKitWebContext* web_context = nullptr;

  std::mutex mutex;  // guards the members up to the blank line
  std::shared_ptr<const AssetMap> assets = std::make_shared<AssetMap>();
  CommandHandler command_handler;
  std::function<void(std::string_view, ShortcutState)> shortcut_handler;
  std::set<std::string, std::less<>> labels;    // of the windows in `windows`
  std::set<std::string, std::less<>> tray_ids;  // of the trays in `trays`

  // Main thread only.
  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows;
  std::map<std::string, std::unique_ptr<Tray>, std::less<>> trays;
  std::vector<Grab> grabs;
  bool key_filter_installed = false;
  fs::path icon_folder;
  bool icon_folder_temporary = false;

  Impl();
  ~Impl();

  WebWindow* find_window(std::string_view label) {
    auto it = windows.find(label);
    return it == windows.end() ? nullptr : it->second.get();
  }
  bool window_exists(std::string_view label) {
    std::lock_guard lock(mutex);
    return labels.contains(label);
  }

  // Runs `work` on the window now when on the main thread; from another thread, checks the window
  // exists and posts it.
  ShellError with_window(std::string_view label, std::function<void(WebWindow&)> work);
  // Runs `work` on the main thread and returns its result; `fallback` when no loop can carry it.
  template <class R, class F>
  R on_main(R fallback, F&& work) {
    if (loop.on_loop_thread()) return work();
    std::optional<R> result;
    if (!loop.call([&] { result = work(); })) return fallback;
    return std::move(*result);
  }

  ShellError create_window(const WindowSpec& spec);
  void forget_window(WebWindow* window);
  void destroy_window(WebWindow& window, bool quietly);
  void deliver(WebWindow& window, const std::string& event, const std::string& payload);
  void serve(WebKitURISchemeRequest* request);
  CommandReply answer(const std::string& label, JSCValue* message);

  ShellError create_tray(std::string_view id, const TrayIcon& icon, const TrayMenu& menu,
                         std::function<void(std::string_view)> on_item);
  GtkWidget* build_menu(Tray& tray, const TrayMenu& items);

  ShellError register_shortcut(std::string_view text);
  ShellError unregister_shortcut(std::string_view text);
  void ungrab(const Grab& grab);
  bool on_root_key(const XKeyEvent& key);
};

// --- signal handlers -----------------------------------------------------------------------------

namespace {

void on_scheme_request(WebKitURISchemeRequest* request, gpointer shell) {
  static_cast<GtkShell::Impl*>(shell)->serve(request);
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  // The handler may close the window: nothing of it is used after the call.
  const CommandReply answer = window->shell->answer(window->label, message);
  JSCContext* context = jsc_value_get_context(message);
  JSCValue* result = jsc_value_new_object(context, nullptr, nullptr);
  JSCValue* ok = jsc_value_new_boolean(context, answer.ok);
  JSCValue* text = jsc_value_new_string(context, answer.json_or_error.c_str());
  jsc_value_object_set_property(result, "ok", ok);
  jsc_value_object_set_property(result, "text", text);
  webkit_script_message_reply_return_value(reply, result);
  g_object_unref(text);
  g_object_unref(ok);
  g_object_unref(result);
  return TRUE;
}

// Pages may only navigate within our scheme; nothing opens new windows or leaves for other programs.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const char* scheme = uri != nullptr ? g_uri_peek_scheme(uri) : nullptr;
  const bool ours = scheme != nullptr && std::string_view(scheme) == kScheme;
  const bool blank = uri != nullptr && (std::string_view(uri) == "about:blank" || std::string_view(uri) == "about:srcdoc");
  if (ours || blank)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    window->loaded = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    window->loaded = true;
    auto held = std::exchange(window->held, {});
    for (const auto& [name, payload] : held) window->shell->deliver(*window, name, payload);
  }
}

void notify(WebWindow* window, WindowEventKind kind) {
  auto handler = window->on_event;  // a copy: the handler may replace itself
  if (handler) handler(kind);
}

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  notify(static_cast<WebWindow*>(data), WindowEventKind::CloseRequested);
  return FALSE;  // the window closes
}

void on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  window->shell->forget_window(window);
}

gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  const bool resized = event->width != window->width || event->height != window->height;
  const bool moved = event->x != window->x || event->y != window->y;
  window->width = event->width;
  window->height = event->height;
  window->x = event->x;
  window->y = event->y;
  if (resized) notify(window, WindowEventKind::Resized);
  if (moved) notify(window, WindowEventKind::Moved);
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  notify(static_cast<WebWindow*>(data), WindowEventKind::Focused);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  notify(static_cast<WebWindow*>(data), WindowEventKind::Unfocused);
  return FALSE;
}

void on_menu_item(GtkMenuItem* item, gpointer data) {
  auto* tray = static_cast<Tray*>(data);
  const std::string id = static_cast<const char*>(g_object_get_data(G_OBJECT(item), kItemIdKey));
  auto on_item = tray->on_item;
  if (on_item) on_item(id);
}

GdkFilterReturn key_filter(GdkXEvent* native, GdkEvent*, gpointer shell) {
  const auto* event = static_cast<const XEvent*>(native);
  if (event->type != KeyPress && event->type != KeyRelease) return GDK_FILTER_CONTINUE;
  if (event->xkey.window != event->xkey.root) return GDK_FILTER_CONTINUE;
  return static_cast<GtkShell::Impl*>(shell)->on_root_key(event->xkey) ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

struct PageCall {
  std::function<void(CommandReply)> done;
};

void on_page_function_done(GObject* view, GAsyncResult* result, gpointer data) {
  std::unique_ptr<PageCall> call(static_cast<PageCall*>(data));
  GError* failure = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &failure);
  if (value == nullptr) {
    CommandReply reply{false, failure != nullptr ? failure->message : "the script failed"};
    g_clear_error(&failure);
    call->done(reply);
    return;
  }
  char* json = jsc_value_to_json(value, 0);
  CommandReply reply{true, json != nullptr ? json : "null"};
  g_free(json);
  g_object_unref(value);
  call->done(reply);
}

}  // namespace

// --- the shell's parts on the main thread --------------------------------------------------------

GtkShell::Impl::Impl() {
  web_context = webkit_web_context_new_ephemeral();
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context, kScheme, on_scheme_request, this, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context),
                                                        kScheme);
}

GtkShell::Impl::~Impl() {
  std::vector<WebWindow*> open;
  for (auto& [label, window] : windows) open.push_back(window.get());
  for (WebWindow* window : open) destroy_window(*window, true);
  trays.clear();
  for (const Grab& grab : grabs) ungrab(grab);
  grabs.clear();
  if (key_filter_installed) gdk_window_remove_filter(nullptr, key_filter, this);
  g_object_unref(web_context);
  if (icon_folder_temporary) {
    std::error_code ignored;
    fs::remove_all(icon_folder, ignored);
  }
}

ShellError GtkShell::Impl::with_window(std::string_view label, std::function<void(WebWindow&)> work) {
  if (loop.on_loop_thread()) {
    WebWindow* window = find_window(label);
    if (window == nullptr) return no_window_error(label);
    work(*window);
    return std::nullopt;
  }
  if (!window_exists(label)) return no_window_error(label);
  loop.post([this, label = std::string(label), work = std::move(work)] {
    if (WebWindow* window = find_window(label)) work(*window);
  });
  return std::nullopt;
}

void GtkShell::Impl::serve(WebKitURISchemeRequest* request) {
  std::shared_ptr<const AssetMap> files;
  {
    std::lock_guard lock(mutex);
    files = assets;
  }
  char* unescaped = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
  std::string path = unescaped != nullptr ? unescaped : "";
  g_free(unescaped);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  auto it = files->find(path);
  const bool found = it != files->end();
  const std::string missing = "not found: " + path;
  const std::string& body = found ? it->second.body : missing;
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, found ? 200 : 404, nullptr);
  // WebKit takes the response's type as a bare media type (with parameters, scripts are refused as
  // not JavaScript); the parameters (the charset) go in the header.
  const std::string content_type = found ? it->second.mime_type : "text/plain; charset=utf-8";
  std::string media_type = content_type.substr(0, content_type.find(';'));
  while (!media_type.empty() && media_type.back() == ' ') media_type.pop_back();
  webkit_uri_scheme_response_set_content_type(response, media_type.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", kContentPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

CommandReply GtkShell::Impl::answer(const std::string& label, JSCValue* message) {
  std::string name, args;
  if (!read_string_property(message, "name", name) || !read_string_property(message, "args", args))
    return {false, "malformed command call"};
  CommandHandler handler;
  {
    std::lock_guard lock(mutex);
    handler = command_handler;
  }
  if (!handler) return {false, "no command handler"};
  CommandReply reply = handler(label, name, args);
  if (reply.ok && !nlohmann::json::accept(reply.json_or_error))
    return {false, "command " + name + " answered with invalid JSON"};
  return reply;
}

ShellError GtkShell::Impl::create_window(const WindowSpec& spec) {
  if (ShellError error = check_window_spec(spec)) return error;
  if (find_window(spec.label) != nullptr) return "a window labelled " + spec.label + " exists already";

  auto owned = std::make_unique<WebWindow>();
  WebWindow* window = owned.get();
  window->shell = this;
  window->label = spec.label;
  window->resizable = spec.resizable;

  window->content = webkit_user_content_manager_new();
  WebKitUserScript* bridge = webkit_user_script_new(kBridgeScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(window->content, bridge);
  webkit_user_script_unref(bridge);
  const std::string signal = std::string("script-message-with-reply-received::") + kMessageChannel;
  g_signal_connect(window->content, signal.c_str(), G_CALLBACK(on_script_message), window);
  webkit_user_content_manager_register_script_message_handler_with_reply(window->content, kMessageChannel, nullptr);

  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context,
                                              "user-content-manager", window->content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(window->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window);
  g_signal_connect(window->view, "load-changed", G_CALLBACK(on_load_changed), window);

  GtkWindow* gtk_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  window->widget = GTK_WIDGET(gtk_window);
  gtk_window_set_title(gtk_window, spec.title.c_str());
  gtk_window_set_default_size(gtk_window, static_cast<int>(spec.width), static_cast<int>(spec.height));
  if (!spec.resizable) {
    // A window that cannot be resized takes the size its content asks for.
    gtk_widget_set_size_request(GTK_WIDGET(window->view), static_cast<int>(spec.width),
                                static_cast<int>(spec.height));
    gtk_window_set_resizable(gtk_window, FALSE);
  }
  gtk_window_set_decorated(gtk_window, spec.decorations);
  gtk_window_set_keep_above(gtk_window, spec.always_on_top);
  if (spec.transparent) {
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window->widget)))
      gtk_widget_set_visual(window->widget, rgba);
    gtk_widget_set_app_paintable(window->widget, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(window->view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(window->view));
  gtk_widget_show(GTK_WIDGET(window->view));
  g_signal_connect(gtk_window, "delete-event", G_CALLBACK(on_delete), window);
  g_signal_connect(gtk_window, "destroy", G_CALLBACK(on_destroy), window);
  g_signal_connect(gtk_window, "configure-event", G_CALLBACK(on_configure), window);
  g_signal_connect(gtk_window, "focus-in-event", G_CALLBACK(on_focus_in), window);
  g_signal_connect(gtk_window, "focus-out-event", G_CALLBACK(on_focus_out), window);

  windows.emplace(spec.label, std::move(owned));
  {
    std::lock_guard lock(mutex);
    labels.insert(spec.label);
  }
  webkit_web_view_load_uri(window->view, (kPageBase + spec.page).c_str());
  if (spec.visible) gtk_widget_show(window->widget);
  return std::nullopt;
}

void GtkShell::Impl::forget_window(WebWindow* window) {
  auto it = windows.find(window->label);
  if (it == windows.end() || it->second.get() != window) return;
  std::unique_ptr<WebWindow> owned = std::move(it->second);
  windows.erase(it);
  {
    std::lock_guard lock(mutex);
    labels.erase(owned->label);
  }
  g_signal_handlers_disconnect_by_data(owned->content, owned.get());
  g_signal_handlers_disconnect_by_data(owned->view, owned.get());
  g_signal_handlers_disconnect_by_data(owned->widget, owned.get());
  g_object_unref(owned->content);
  auto handler = std::move(owned->on_event);
  owned.reset();
  if (handler) handler(WindowEventKind::Destroyed);
}

void GtkShell::Impl::destroy_window(WebWindow& window, bool quietly) {
  if (quietly) window.on_event = nullptr;
  gtk_widget_destroy(window.widget);  // forget_window runs from the destroy signal
}

void GtkShell::Impl::deliver(WebWindow& window, const std::string& event, const std::string& payload) {
  if (!window.loaded) {
    if (window.held.size() == kMaxHeldEvents) window.held.pop_front();
    window.held.emplace_back(event, payload);
    return;
  }
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload.c_str()));
  webkit_web_view_call_async_javascript_function(window.view, kEmitBody, -1, g_variant_builder_end(&arguments),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

GtkWidget* GtkShell::Impl::build_menu(Tray& tray, const TrayMenu& items) {
  GtkWidget* menu = gtk_menu_new();
  g_object_ref_sink(menu);
  for (const TrayMenuItem& item : items) {
    GtkWidget* entry = nullptr;
    if (item.separator) {
      entry = gtk_separator_menu_item_new();
    } else {
      entry = gtk_menu_item_new_with_label(item.text.c_str());
      g_object_set_data_full(G_OBJECT(entry), kItemIdKey, g_strdup(item.id.c_str()), g_free);
      g_signal_connect(entry, "activate", G_CALLBACK(on_menu_item), &tray);
    }
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
  }
  gtk_widget_show_all(menu);
  return menu;
}

ShellError GtkShell::Impl::create_tray(std::string_view id, const TrayIcon& icon, const TrayMenu& menu,
                                       std::function<void(std::string_view)> on_item) {
  if (ShellError error = check_tray_icon(id, icon)) return error;
  if (trays.contains(id)) return "a tray icon " + std::string(id) + " exists already";
  if (icon_folder.empty()) {
    std::string error;
    std::optional<fs::path> folder = private_runtime_folder(icon_folder_temporary, error);
    if (!folder) return error;
    icon_folder = *folder;
  }
  auto tray = std::make_unique<Tray>();
  tray->shell = this;
  tray->id = std::string(id);
  tray->on_item = std::move(on_item);
  const std::string icon_name = "tray-" + file_safe(id) + "-" + std::to_string(getpid());
  tray->icon_file = icon_folder / (icon_name + ".png");
  if (ShellError error = write_tray_png(icon, tray->icon_file)) return error;

  tray->indicator =
      app_indicator_new(tray->id.c_str(), icon_name.c_str(), APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  app_indicator_set_icon_theme_path(tray->indicator, icon_folder.c_str());
  app_indicator_set_icon_full(tray->indicator, icon_name.c_str(), "Quillon");
  tray->menu = build_menu(*tray, menu);
  app_indicator_set_menu(tray->indicator, GTK_MENU(tray->menu));
  app_indicator_set_status(tray->indicator, APP_INDICATOR_STATUS_ACTIVE);
  trays.emplace(tray->id, std::move(tray));
  std::lock_guard lock(mutex);
  tray_ids.insert(std::string(id));
  return std::nullopt;
}

ShellError GtkShell::Impl::register_shortcut(std::string_view text) {
  Chord chord;
  if (ShellError error = parse_chord(text, chord)) return error;
  for (const Grab& grab : grabs)
    if (grab.chord == chord) return "shortcut " + std::string(text) + " is already registered";

  GdkDisplay* gdk_display = gdk_display_get_default();
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  Grab grab{std::string(text), chord, XKeysymToKeycode(display, key_sym(chord.key)), x_modifiers(chord.modifiers)};
  if (grab.keycode == 0)
    return "failed to register shortcut " + std::string(text) + ": the keyboard has no key " + chord.key;
  if (!key_filter_installed) {
    // Held keys then repeat presses only, without a release before each.
    XkbSetDetectableAutoRepeat(display, True, nullptr);
    gdk_window_add_filter(nullptr, key_filter, this);
    key_filter_installed = true;
  }
  gdk_x11_display_error_trap_push(gdk_display);
  for (unsigned locks : lock_variants(display))
    XGrabKey(display, grab.keycode, grab.modifiers | locks, DefaultRootWindow(display), False, GrabModeAsync,
             GrabModeAsync);
  if (gdk_x11_display_error_trap_pop(gdk_display) != 0) {  // BadAccess: another client holds one of them
    ungrab(grab);
    return shortcut_taken_error(text);
  }
  grabs.push_back(std::move(grab));
  return std::nullopt;
}

void GtkShell::Impl::ungrab(const Grab& grab) {
  GdkDisplay* gdk_display = gdk_display_get_default();
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display);
  gdk_x11_display_error_trap_push(gdk_display);
  for (unsigned locks : lock_variants(display))
    XUngrabKey(display, grab.keycode, grab.modifiers | locks, DefaultRootWindow(display));
  gdk_x11_display_error_trap_pop_ignored(gdk_display);
}

ShellError GtkShell::Impl::unregister_shortcut(std::string_view text) {
  Chord chord;
  if (ShellError error = parse_chord(text, chord)) return error;
  auto it = std::find_if(grabs.begin(), grabs.end(), [&](const Grab& grab) { return grab.chord == chord; });
  if (it == grabs.end()) return "shortcut " + std::string(text) + " is not registered";
  ungrab(*it);
  grabs.erase(it);
  return std::nullopt;
}

bool GtkShell::Impl::on_root_key(const XKeyEvent& key) {
  constexpr unsigned kChordMasks = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;
  Grab* hit = nullptr;
  for (Grab& grab : grabs) {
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
    if (hit->pressed) return true;  // held: the key repeats
    hit->pressed = true;
    state = ShortcutState::Pressed;
  } else {
    hit->pressed = false;
  }
  const std::string chord = hit->text;
  std::function<void(std::string_view, ShortcutState)> handler;
  {
    std::lock_guard lock(mutex);
    handler = shortcut_handler;
  }
  if (handler) handler(chord, state);
  return true;
}

// --- GtkShell ------------------------------------------------------------------------------------

std::unique_ptr<GtkShell> GtkShell::create() {
  // Key grabs, window placement and keeping above need X; on a Wayland session that is XWayland.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return nullptr;
  if (!GDK_IS_X11_DISPLAY(gdk_display_get_default())) return nullptr;
  return std::unique_ptr<GtkShell>(new GtkShell());
}

GtkShell::GtkShell() : impl_(std::make_unique<Impl>()) {}

GtkShell::~GtkShell() = default;

void GtkShell::set_assets(AssetMap assets) {
  auto shared = std::make_shared<const AssetMap>(std::move(assets));
  std::lock_guard lock(impl_->mutex);
  impl_->assets = std::move(shared);
}

void GtkShell::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->command_handler = std::move(handler);
}

void GtkShell::set_shortcut_handler(std::function<void(std::string_view, ShortcutState)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->shortcut_handler = std::move(handler);
}

ShellError GtkShell::create_window(const WindowSpec& spec) {
  return impl_->on_main<ShellError>(loop_not_running_error(), [&] { return impl_->create_window(spec); });
}

bool GtkShell::has_window(std::string_view label) { return impl_->window_exists(label); }

std::optional<PhysicalSize> GtkShell::inner_size(std::string_view label) {
  return impl_->on_main<std::optional<PhysicalSize>>(std::nullopt, [&]() -> std::optional<PhysicalSize> {
    WebWindow* window = impl_->find_window(label);
    if (window == nullptr) return std::nullopt;
    int width = 0, height = 0;
    gtk_window_get_size(GTK_WINDOW(window->widget), &width, &height);
    const int scale = gtk_widget_get_scale_factor(window->widget);
    return PhysicalSize{static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
  });
}

std::optional<PhysicalPosition> GtkShell::outer_position(std::string_view label) {
  return impl_->on_main<std::optional<PhysicalPosition>>(std::nullopt, [&]() -> std::optional<PhysicalPosition> {
    WebWindow* window = impl_->find_window(label);
    if (window == nullptr) return std::nullopt;
    int x = 0, y = 0;
    gtk_window_get_position(GTK_WINDOW(window->widget), &x, &y);
    const int scale = gtk_widget_get_scale_factor(window->widget);
    return PhysicalPosition{x * scale, y * scale};
  });
}

ShellError GtkShell::set_inner_size(std::string_view label, PhysicalSize size) {
  if (ShellError error = check_size(label, size)) return error;
  return impl_->with_window(label, [size](WebWindow& window) {
    const double scale = gtk_widget_get_scale_factor(window.widget);
    const int width = std::max(1, static_cast<int>(std::lround(size.width / scale)));
    const int height = std::max(1, static_cast<int>(std::lround(size.height / scale)));
    if (!window.resizable) gtk_widget_set_size_request(GTK_WIDGET(window.view), width, height);
    gtk_window_resize(GTK_WINDOW(window.widget), width, height);
  });
}

ShellError GtkShell::set_outer_position(std::string_view label, PhysicalPosition position) {
  return impl_->with_window(label, [position](WebWindow& window) {
    const double scale = gtk_widget_get_scale_factor(window.widget);
    gtk_window_move(GTK_WINDOW(window.widget), static_cast<int>(std::lround(position.x / scale)),
                    static_cast<int>(std::lround(position.y / scale)));
  });
}

ShellError GtkShell::show_window(std::string_view label) {
  return impl_->with_window(label, [](WebWindow& window) {
    if (window.panel)
      gtk_widget_show(window.widget);  // a panel never takes the focus
    else
      gtk_window_present(GTK_WINDOW(window.widget));
  });
}

ShellError GtkShell::hide_window(std::string_view label) {
  return impl_->with_window(label, [](WebWindow& window) { gtk_widget_hide(window.widget); });
}

ShellError GtkShell::set_always_on_top(std::string_view label, bool on_top) {
  return impl_->with_window(
      label, [on_top](WebWindow& window) { gtk_window_set_keep_above(GTK_WINDOW(window.widget), on_top); });
}

bool GtkShell::make_floating_panel(std::string_view label) {
  return impl_->on_main<bool>(false, [&] {
    WebWindow* window = impl_->find_window(label);
    if (window == nullptr) return false;
    GtkWindow* gtk_window = GTK_WINDOW(window->widget);
    // Window managers read the type when the window is mapped.
    const bool mapped = gtk_widget_get_mapped(window->widget);
    if (mapped) gtk_widget_hide(window->widget);
    // A notification stays above and visible whichever program is active (utility windows are hidden
    // with their inactive program by some window managers).
    gtk_window_set_type_hint(gtk_window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
    gtk_window_set_keep_above(gtk_window, TRUE);
    gtk_window_set_skip_taskbar_hint(gtk_window, TRUE);
    gtk_window_set_skip_pager_hint(gtk_window, TRUE);
    gtk_window_stick(gtk_window);
    gtk_window_set_accept_focus(gtk_window, FALSE);
    gtk_window_set_focus_on_map(gtk_window, FALSE);
    window->panel = true;
    if (mapped) gtk_widget_show(window->widget);
    return true;
  });
}

bool GtkShell::on_window_event(std::string_view label, std::function<void(WindowEventKind)> handler) {
  return impl_->on_main<bool>(false, [&] {
    WebWindow* window = impl_->find_window(label);
    if (window == nullptr) return false;
    window->on_event = std::move(handler);
    return true;
  });
}

ShellError GtkShell::create_tray(std::string_view id, const TrayIcon& icon, const TrayMenu& menu,
                                 std::function<void(std::string_view)> on_item) {
  return impl_->on_main<ShellError>(loop_not_running_error(),
                                    [&] { return impl_->create_tray(id, icon, menu, std::move(on_item)); });
}

bool GtkShell::has_tray(std::string_view id) {
  std::lock_guard lock(impl_->mutex);
  return impl_->tray_ids.contains(id);
}

ShellError GtkShell::set_tray_menu(std::string_view id, const TrayMenu& menu) {
  return impl_->on_main<ShellError>(loop_not_running_error(), [&]() -> ShellError {
    auto it = impl_->trays.find(id);
    if (it == impl_->trays.end()) return no_tray_error(id);
    Tray& tray = *it->second;
    GtkWidget* old = tray.menu;
    tray.menu = impl_->build_menu(tray, menu);
    app_indicator_set_menu(tray.indicator, GTK_MENU(tray.menu));
    gtk_widget_destroy(old);
    g_object_unref(old);
    return std::nullopt;
  });
}

ShellError GtkShell::set_tray_title(std::string_view id, std::string_view title) {
  return impl_->on_main<ShellError>(loop_not_running_error(), [&]() -> ShellError {
    auto it = impl_->trays.find(id);
    if (it == impl_->trays.end()) return no_tray_error(id);
    const std::string text(title);
    app_indicator_set_label(it->second->indicator, text.c_str(), text.c_str());
    return std::nullopt;
  });
}

ShellError GtkShell::register_shortcut(std::string_view chord) {
  return impl_->on_main<ShellError>(loop_not_running_error(), [&] { return impl_->register_shortcut(chord); });
}

ShellError GtkShell::unregister_shortcut(std::string_view chord) {
  return impl_->on_main<ShellError>(loop_not_running_error(), [&] { return impl_->unregister_shortcut(chord); });
}

std::optional<std::string> GtkShell::emit_to(std::string_view label, std::string_view event,
                                             std::string_view payload_json) {
  if (ShellError error = check_event(event, payload_json)) return error;
  return impl_->with_window(label, [impl = impl_.get(), event = std::string(event),
                                    payload = std::string(payload_json)](WebWindow& window) {
    impl->deliver(window, event, payload);
  });
}

std::optional<std::string> GtkShell::emit_all(std::string_view event, std::string_view payload_json) {
  if (ShellError error = check_event(event, payload_json)) return error;
  auto send = [impl = impl_.get(), event = std::string(event), payload = std::string(payload_json)] {
    for (auto& [label, window] : impl->windows) impl->deliver(*window, event, payload);
  };
  if (impl_->loop.on_loop_thread())
    send();
  else
    impl_->loop.post(std::move(send));
  return std::nullopt;
}

void GtkShell::post(std::function<void()> task) { impl_->loop.post(std::move(task)); }

Shell::RunResult GtkShell::run(std::function<ShellError()> setup, std::function<void(RunEvent)> on_event) {
  if (!impl_->loop.on_loop_thread()) return {1, "run() must be called on the thread that created the shell"};
  std::set<std::string> windows_before, trays_before;
  for (const auto& entry : impl_->windows) windows_before.insert(entry.first);
  for (const auto& entry : impl_->trays) trays_before.insert(entry.first);
  const std::size_t grabs_before = impl_->grabs.size();
  return impl_->loop.run(std::move(setup), std::move(on_event), [&] {
    std::vector<WebWindow*> added;
    for (auto& [label, window] : impl_->windows)
      if (!windows_before.contains(label)) added.push_back(window.get());
    for (WebWindow* window : added) impl_->destroy_window(*window, true);
    std::erase_if(impl_->trays, [&](const auto& entry) { return !trays_before.contains(entry.first); });
    {
      std::lock_guard lock(impl_->mutex);
      std::erase_if(impl_->tray_ids, [&](const std::string& id) { return !trays_before.contains(id); });
    }
    while (impl_->grabs.size() > grabs_before) {
      impl_->ungrab(impl_->grabs.back());
      impl_->grabs.pop_back();
    }
  });
}

bool GtkShell::request_exit(int status) { return impl_->loop.request_exit(status); }

void GtkShell::restart() { restart_process(); }

void GtkShell::call_page_function(std::string_view label, std::string body, std::function<void(CommandReply)> done) {
  auto shared_done = std::make_shared<std::function<void(CommandReply)>>(std::move(done));
  const ShellError error = impl_->with_window(label, [body = std::move(body), shared_done](WebWindow& window) {
    auto* call = new PageCall{*shared_done};
    webkit_web_view_call_async_javascript_function(window.view, body.c_str(), -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_page_function_done, call);
  });
  if (error) impl_->loop.post([shared_done, error] { (*shared_done)({false, *error}); });
}

bool GtkShell::close_window(std::string_view label) {
  return impl_->on_main<bool>(false, [&] {
    WebWindow* window = impl_->find_window(label);
    if (window == nullptr) return false;
    gtk_window_close(GTK_WINDOW(window->widget));
    return true;
  });
}

bool GtkShell::activate_tray_item(std::string_view tray_id, std::string_view item_id) {
  return impl_->on_main<bool>(false, [&] {
    auto it = impl_->trays.find(tray_id);
    if (it == impl_->trays.end()) return false;
    GList* children = gtk_container_get_children(GTK_CONTAINER(it->second->menu));
    GtkWidget* target = nullptr;
    for (GList* child = children; child != nullptr && target == nullptr; child = child->next) {
      const auto* id = static_cast<const char*>(g_object_get_data(G_OBJECT(child->data), kItemIdKey));
      if (id != nullptr && item_id == id) target = GTK_WIDGET(child->data);
    }
    g_list_free(children);
    if (target == nullptr) return false;
    gtk_menu_item_activate(GTK_MENU_ITEM(target));
    return true;
  });
}

std::optional<std::filesystem::path> GtkShell::tray_icon_file(std::string_view tray_id) {
  return impl_->on_main<std::optional<fs::path>>(std::nullopt, [&]() -> std::optional<fs::path> {
    auto it = impl_->trays.find(tray_id);
    if (it == impl_->trays.end()) return std::nullopt;
    return it->second->icon_file;
  });
}

std::unique_ptr<Shell> make_desktop_shell() { return GtkShell::create(); }

}  // namespace quillon::platform
