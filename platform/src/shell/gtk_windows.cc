/*
 * Shows the application's pages in GTK windows, each holding a WebKit view that loads from an
 * in-memory asset map over a custom scheme, and carries calls and events between page scripts and
 * native code. create() builds a window, wires its signals to the window's record and starts the
 * load; from then on commands enter through on_script_message() and events leave through
 * deliver(), which holds them until the page has loaded. However a window ends, GTK's destroy
 * signal leads to forget(), which drops the record. windows_ is used without a lock on the main
 * thread, while mutex_ guards what other threads may touch: the assets, the command handler and
 * the set of labels.
 */
#include "shell/gtk_windows.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>

#include "files/app_paths.h"
#include "files/private_files.h"
#include "logging/log_line.h"
#include "shell/shell_rules.h"

namespace quillon::platform {
namespace {

// Compared with the scheme g_uri_peek_scheme() returns, which is in lower case, so this must stay
// lower case too.
constexpr const char* kScheme = "quillon";
constexpr const char* kPageBase = "quillon://app/";
// Must equal the name the bridge script reads from window.webkit.messageHandlers, or invoke()
// finds no channel.
constexpr const char* kMessageChannel = "quillon";
// Per window: when a 257th event arrives before the page has loaded, the oldest is dropped to make
// room.
constexpr std::size_t kMaxHeldEvents = 256;

// Only our own files run: scripts from our scheme alone (no inline script, no eval), no network. Both
// of the shell's local origins are quillon://app; WebKitGTK matches 'self' of a custom scheme only
// through the scheme source, hence "quillon:" beside it.
constexpr const char* kContentPolicy =
    "default-src 'self' quillon:; script-src 'self' quillon:; style-src 'self' 'unsafe-inline' quillon:; "
    "img-src 'self' data: asset: quillon://app; font-src 'self' quillon:; connect-src 'self' ipc: quillon://app; "
    "object-src 'none'; base-uri 'none'; form-action 'none'";

// Defines window.quillon in every page before its own scripts run (see gtk_shell.h). LABEL_JSON
// becomes the window's label as a JSON string.
constexpr const char* kBridgeScript = R"js((function () {
  'use strict';
  if (window.quillon) return;
  var label = LABEL_JSON;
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
  Object.defineProperty(api, 'label', { value: label, enumerable: true });
  Object.defineProperty(api, '__emit', { value: emit });
  Object.defineProperty(window, 'quillon', { value: Object.freeze(api), enumerable: true });
})();
)js";

// Arguments "event" and "payload" (the JSON text) come as a dictionary: nothing is spliced into script.
constexpr const char* kEmitBody = "window.quillon.__emit(event, payload);";

std::string bridge_script(const std::string& label) {
  std::string script = kBridgeScript;
  const std::string_view token = "LABEL_JSON";
  // JSON text of a string is a valid script string; "<" escaped keeps it inert anywhere.
  std::string quoted = nlohmann::json(label).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
  // The replacement holds no "<" itself, so searching again from the same position moves on to the
  // next one and the loop ends.
  for (std::size_t at = 0; (at = quoted.find('<', at)) != std::string::npos;) quoted.replace(at, 1, "\\u003c");
  // Replaces the first token alone, so a label that itself contains LABEL_JSON is not expanded
  // again.
  script.replace(script.find(token), token.size(), quoted);
  return script;
}

// True when the view shows one of our pages: the bridge answers nothing else.
bool shows_our_page(WebKitWebView* view) {
  // The URI is null until something has been loaded, which counts as not ours.
  const char* uri = webkit_web_view_get_uri(view);
  return uri != nullptr && std::string_view(uri).starts_with(kPageBase);
}

// The folder the pages' local storage lives in, shared by every window and kept across runs; none
// when it cannot be made private to this user.
std::optional<std::filesystem::path> webview_data_folder() {
  const std::filesystem::path folder = data_folder() / "webview";
  if (!create_private_folders(folder)) {
    log_line("shell: cannot create " + folder.string() + " — pages keep nothing across runs");
    return std::nullopt;
  }
  // The folder may have existed before, so its creation succeeding is not enough: its state is
  // checked as well.
  if (Status safe = check_private_folder(folder); !safe) {
    log_line("shell: " + safe.error() + " — pages keep nothing across runs");
    return std::nullopt;
  }
  return folder;
}

// Falls back to a context that keeps its data in memory, so that the windows still work without a
// usable folder. The caller owns the returned reference.
WebKitWebContext* new_web_context() {
  const std::optional<std::filesystem::path> folder = webview_data_folder();
  if (!folder) return webkit_web_context_new_ephemeral();
  const std::string data = folder->string();
  const std::string cache = (*folder / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  // The context holds its own reference to the manager, so ours is let go here.
  g_object_unref(manager);
  return context;
}

// Expects tightly packed rows of 4-byte RGBA pixels: a size of 32 means rows of 128 bytes and 4096
// bytes in all. The caller unreferences the result.
GdkPixbuf* icon_pixbuf(const WindowSpec::Icon& icon) {
  const int size = static_cast<int>(icon.size);
  // g_bytes_new copies the pixels and the pixbuf keeps its own reference to that copy, so the icon
  // may outlive the spec it came from.
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// Accepts real strings only, so a number or a missing property gives false rather than its text
// form. On false, out is left as it was.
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

// Pages may only navigate within our scheme; nothing opens new windows or leaves for other programs.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // Covers target="_blank" links and window.open: the request is dropped whatever its address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // FALSE leaves other decisions, such as those about responses, to WebKit's default; TRUE below
  // says the decision was made here.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const char* scheme = uri != nullptr ? g_uri_peek_scheme(uri) : nullptr;
  const bool ours = scheme != nullptr && std::string_view(scheme) == kScheme;
  // The blank documents are compared whole, because their scheme, "about", is not ours and would
  // otherwise be refused.
  const bool blank = uri != nullptr && (std::string_view(uri) == "about:blank" || std::string_view(uri) == "about:srcdoc");
  if (ours || blank)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Calls the window's handler, if it has one. The local copy also stays valid when the handler
// destroys the window, since forget() frees the record that holds the original.
void notify(WebWindow* window, WindowEventKind kind) {
  auto handler = window->on_event;  // a copy: the handler may replace itself
  if (handler) handler(kind);
}

// Only announces the close. Returning FALSE lets GTK destroy the window, which runs on_destroy()
// and then forget(), so the handler sees CloseRequested first and Destroyed after it.
gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  notify(static_cast<WebWindow*>(data), WindowEventKind::CloseRequested);
  return FALSE;  // the window closes
}

// GTK sends one signal for both moves and size changes, so the last known geometry tells them
// apart: going from 800x600 at 10,10 to 800x600 at 30,10 reports Moved and not Resized.
gboolean on_configure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  const bool resized = event->width != window->width || event->height != window->height;
  const bool moved = event->x != window->x || event->y != window->y;
  // Stored before the handlers run, so that a handler reading the record sees the new geometry.
  window->width = event->width;
  window->height = event->height;
  window->x = event->x;
  window->y = event->y;
  if (resized) notify(window, WindowEventKind::Resized);
  if (moved) notify(window, WindowEventKind::Moved);
  return FALSE;
}

// FALSE here and in on_focus_out() lets GTK's own focus handling run as well; without it the view
// would not learn of the change.
gboolean on_focus_in(GtkWidget*, GdkEventFocus*, gpointer data) {
  notify(static_cast<WebWindow*>(data), WindowEventKind::Focused);
  return FALSE;
}

gboolean on_focus_out(GtkWidget*, GdkEventFocus*, gpointer data) {
  notify(static_cast<WebWindow*>(data), WindowEventKind::Unfocused);
  return FALSE;
}

// A script's pending command call: the reply handle and the context its answer is built in, held
// until the answer is sent or the call is dropped.
class HeldScriptReply {
 public:
  // Takes its own references, because WebKit's last only for the signal call while a command may
  // answer much later.
  HeldScriptReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}
  ~HeldScriptReply() {
    webkit_script_message_reply_unref(reply_);
    g_object_unref(context_);
  }
  HeldScriptReply(const HeldScriptReply&) = delete;
  HeldScriptReply& operator=(const HeldScriptReply&) = delete;

  // Builds the { ok, text } object that invoke() in the bridge script unpacks: ok true resolves
  // the promise with the parsed text, ok false rejects it with the text as it stands.
  void send(const CommandReply& answer) {
    JSCValue* result = jsc_value_new_object(context_, nullptr, nullptr);
    JSCValue* ok = jsc_value_new_boolean(context_, answer.ok);
    JSCValue* text = jsc_value_new_string(context_, answer.json_or_error.c_str());
    jsc_value_object_set_property(result, "ok", ok);
    jsc_value_object_set_property(result, "text", text);
    webkit_script_message_reply_return_value(reply_, result);
    // The result object keeps its properties alive, so the local references can go at once.
    g_object_unref(text);
    g_object_unref(ok);
    g_object_unref(result);
  }

 private:
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
};

// Carries the completion callback through WebKit's untyped user data: allocated in
// call_page_function(), freed in on_page_function_done().
struct PageCall {
  std::function<void(CommandReply)> done;
};

void on_page_function_done(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes ownership back first, so that the call is freed on both the failing and the succeeding
  // path.
  std::unique_ptr<PageCall> call(static_cast<PageCall*>(data));
  GError* failure = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &failure);
  if (value == nullptr) {
    // The message is copied into the reply before the error that owns it is cleared.
    CommandReply reply{false, failure != nullptr ? failure->message : "the script failed"};
    g_clear_error(&failure);
    call->done(reply);
    return;
  }
  char* json = jsc_value_to_json(value, 0);
  // A function that returns nothing yields undefined, which has no JSON form, so it is reported as
  // "null".
  CommandReply reply{true, json != nullptr ? json : "null"};
  g_free(json);
  g_object_unref(value);
  call->done(reply);
}

}  // namespace

// --- signal handlers -----------------------------------------------------------------------------

void GtkWindows::on_scheme_request(WebKitURISchemeRequest* request, gpointer self) {
  static_cast<GtkWindows*>(self)->serve(request);
}

// Entry point of a page's invoke(): checks the sender, then the message's shape, and hands the
// call to the command handler. Refusals go through the same deliver callback as real answers, so
// that the page's promise settles either way. TRUE tells WebKit the reply is taken care of, even
// if it is sent later.
gboolean GtkWindows::on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                       gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  GtkWindows* owner = window->owner;
  // The held reply cannot be copied, so it is shared by pointer, which keeps the callbacks that
  // capture it copyable.
  auto held = std::make_shared<HeldScriptReply>(reply, jsc_value_get_context(message));
  // The answer reaches the page on the main thread, and only while the window that asked still exists.
  // The held reply moves into the task that sends it, so that it is let go on the main thread too.
  CommandResponder::Deliver deliver = [loop = &owner->loop_, owner, alive = std::weak_ptr<void>(owner->alive_),
                                       label = window->label, serial = window->serial,
                                       held = std::move(held)](CommandReply answer) mutable {
    // Moves the reply out of deliver, which is therefore good for one answer only.
    auto send = [owner, alive, label, serial, held = std::move(held), answer = std::move(answer)] {
      // Checked before owner is touched: the answer may arrive after the GtkWindows object is
      // gone, and then owner points to nothing.
      if (alive.expired()) return;
      const WebWindow* asking = owner->find(label);
      // A label can be used again, a serial cannot: if "main" with serial 3 closes and a new
      // "main" gets serial 4, the late answer for 3 finds the new window and is dropped.
      if (asking != nullptr && asking->serial == serial) held->send(answer);
    };
    // The loop is captured on its own rather than reached through owner, since another thread
    // cannot tell here whether owner still exists.
    if (loop->on_loop_thread()) {
      send();
    } else {
      loop->post(std::move(send));
    }
  };
  // Judged by the page shown at the moment of the call, because about:blank is also allowed as a
  // destination.
  if (!shows_our_page(window->view)) {
    deliver({false, "commands are refused to pages that are not the application's"});
    return TRUE;
  }
  std::string name, args;
  // The bridge sends args as JSON text, not as an object, so both properties must be strings. A
  // script can post to the channel directly, so the shape is not taken for granted.
  if (!read_string_property(message, "name", name) || !read_string_property(message, "args", args)) {
    deliver({false, "malformed command call"});
    return TRUE;
  }
  CommandHandler handler;
  {
    // The handler is copied under the lock and called outside it, so that a command may use
    // exists() or set_command_handler() without waiting for itself.
    std::lock_guard lock(owner->mutex_);
    handler = owner->command_handler_;
  }
  // The handler may close the window: nothing of it is used after the call.
  const std::string label = window->label;
  run_command_call(handler, label, name, args, std::move(deliver));
  return TRUE;
}

// Tracks whether the page can receive events. A new load clears the flag again, so events sent
// during a reload wait for the new page instead of being lost with the old one.
void GtkWindows::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  if (event == WEBKIT_LOAD_STARTED) {
    window->loaded = false;
  } else if (event == WEBKIT_LOAD_FINISHED) {
    // Set before the held events go out; otherwise deliver() would put them straight back in the
    // queue.
    window->loaded = true;
    auto held = std::exchange(window->held, {});
    for (const auto& [name, payload] : held) window->owner->deliver(*window, name, payload);
  }
}

// Reached whichever way the widget is destroyed, by the user, by close() or by destroy_quietly(),
// so the bookkeeping lives in one place.
void GtkWindows::on_destroy(GtkWidget*, gpointer data) {
  auto* window = static_cast<WebWindow*>(data);
  window->owner->forget(window);
}

// --- GtkWindows ----------------------------------------------------------------------------------

GtkWindows::GtkWindows(EventLoop& loop) : loop_(loop) {
  // The context is shared by every window, so the scheme is registered once here. The registration
  // keeps a plain pointer to this object.
  web_context_ = new_web_context();
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(web_context_, kScheme, &GtkWindows::on_scheme_request, this, nullptr);
  // Module scripts load in CORS mode, but from the page's own origin: the scheme needs no CORS
  // registration for them (the shell tests load the front end's modules without one).
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(web_context_),
                                                        kScheme);
}

GtkWindows::~GtkWindows() {
  // labels() returns a copy, which is needed because each destroy_quietly() removes an entry from
  // windows_ through forget().
  for (const std::string& label : labels()) destroy_quietly(label);
  g_object_unref(web_context_);
}

// Replaces the whole map at once. A request being served keeps the map it started with, because
// serve() holds its own shared pointer.
void GtkWindows::set_assets(AssetMap assets) {
  auto shared = std::make_shared<const AssetMap>(std::move(assets));
  std::lock_guard lock(mutex_);
  assets_ = std::move(shared);
}

void GtkWindows::set_command_handler(CommandHandler handler) {
  std::lock_guard lock(mutex_);
  command_handler_ = std::move(handler);
}

// Reads labels_, a locked copy of the keys of windows_, so that other threads can ask without
// touching the window records.
bool GtkWindows::exists(std::string_view label) const {
  std::lock_guard lock(mutex_);
  return labels_.contains(label);
}

// The pointer is valid until the window is destroyed, so code that may run later keeps the label
// and serial and looks the window up again.
WebWindow* GtkWindows::find(std::string_view label) {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

std::vector<std::string> GtkWindows::labels() const {
  std::vector<std::string> out;
  for (const auto& entry : windows_) out.push_back(entry.first);
  return out;
}

void GtkWindows::serve(WebKitURISchemeRequest* request) {
  std::shared_ptr<const AssetMap> files;
  {
    std::lock_guard lock(mutex_);
    files = assets_;
  }
  // Unescaping returns null for a malformed path, which then becomes the empty path and so
  // index.html.
  char* unescaped = g_uri_unescape_string(webkit_uri_scheme_request_get_path(request), nullptr);
  std::string path = unescaped != nullptr ? unescaped : "";
  g_free(unescaped);
  while (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";

  auto it = files->find(path);
  const bool found = it != files->end();
  const std::string missing = "not found: " + path;
  const std::string& body = found ? it->second.body : missing;
  // Copies the body, so that WebKit can read the stream after this call without depending on the
  // map.
  GBytes* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, found ? 200 : 404, nullptr);
  // WebKit takes the response's type as a bare media type (with parameters, scripts are refused as
  // not JavaScript); the parameters (the charset) go in the header.
  const std::string content_type = found ? it->second.mime_type : "text/plain; charset=utf-8";
  // With "text/html; charset=utf-8" this leaves "text/html"; without a semicolon find() gives npos
  // and the whole text is kept.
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

// Builds the window from the spec. Both refusals come before anything is allocated, so a failed
// call leaves nothing to undo. The signal handlers get a plain pointer to the record, which stays
// valid when ownership moves into the map because the record itself does not move.
Status GtkWindows::create(const WindowSpec& spec) {
  QUILLON_TRY(check_window_spec(spec));
  if (find(spec.label) != nullptr) return make_error("a window labelled " + spec.label + " exists already");

  auto owned = std::make_unique<WebWindow>();
  WebWindow* window = owned.get();
  window->owner = this;
  window->label = spec.label;
  // Tells this window apart from an earlier one with the same label when late command answers
  // arrive.
  window->serial = ++last_serial_;
  window->resizable = spec.resizable;

  window->content = webkit_user_content_manager_new();
  WebKitUserScript* bridge =
      webkit_user_script_new(bridge_script(spec.label).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(window->content, bridge);
  webkit_user_script_unref(bridge);
  const std::string signal = std::string("script-message-with-reply-received::") + kMessageChannel;
  // Connected before the channel is registered, so that no message can arrive without a receiver.
  g_signal_connect(window->content, signal.c_str(), G_CALLBACK(&GtkWindows::on_script_message), window);
  webkit_user_content_manager_register_script_message_handler_with_reply(window->content, kMessageChannel, nullptr);

  // The context and the content manager can only be given while the view is constructed, hence
  // g_object_new with properties.
  window->view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                              "user-content-manager", window->content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(window->view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  g_signal_connect(window->view, "decide-policy", G_CALLBACK(on_decide_policy), window);
  g_signal_connect(window->view, "load-changed", G_CALLBACK(&GtkWindows::on_load_changed), window);

  GtkWindow* gtk_window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  window->widget = GTK_WIDGET(gtk_window);
  gtk_window_set_title(gtk_window, spec.title.c_str());
  gtk_window_set_default_size(gtk_window, static_cast<int>(spec.width), static_cast<int>(spec.height));
  // One limit is enough to set the hint: a minimum width of 400 with no minimum height leaves the
  // height at 0.
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry limits{};
    limits.min_width = static_cast<int>(spec.min_width);
    limits.min_height = static_cast<int>(spec.min_height);
    gtk_window_set_geometry_hints(gtk_window, nullptr, &limits, GDK_HINT_MIN_SIZE);
  }
  if (spec.centered) gtk_window_set_position(gtk_window, GTK_WIN_POS_CENTER);
  if (spec.icon.size > 0) {
    GdkPixbuf* icon = icon_pixbuf(spec.icon);
    gtk_window_set_icon(gtk_window, icon);
    g_object_unref(icon);
  }
  if (!spec.resizable) {
    // A window that cannot be resized takes the size its content asks for.
    gtk_widget_set_size_request(GTK_WIDGET(window->view), static_cast<int>(spec.width),
                                static_cast<int>(spec.height));
    gtk_window_set_resizable(gtk_window, FALSE);
  }
  gtk_window_set_decorated(gtk_window, spec.decorations);
  gtk_window_set_keep_above(gtk_window, spec.always_on_top);
  if (spec.transparent) {
    // There is no such visual when the screen has no alpha channel; the window then keeps its
    // default one.
    if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window->widget)))
      gtk_widget_set_visual(window->widget, rgba);
    gtk_widget_set_app_paintable(window->widget, TRUE);
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(window->view, &clear);
  }
  gtk_container_add(GTK_CONTAINER(gtk_window), GTK_WIDGET(window->view));
  gtk_widget_show(GTK_WIDGET(window->view));
  g_signal_connect(gtk_window, "delete-event", G_CALLBACK(on_delete), window);
  g_signal_connect(gtk_window, "destroy", G_CALLBACK(&GtkWindows::on_destroy), window);
  g_signal_connect(gtk_window, "configure-event", G_CALLBACK(on_configure), window);
  g_signal_connect(gtk_window, "focus-in-event", G_CALLBACK(on_focus_in), window);
  g_signal_connect(gtk_window, "focus-out-event", G_CALLBACK(on_focus_out), window);

  // Registered before the load starts, because a page's command is answered only if find() knows
  // its window.
  windows_.emplace(spec.label, std::move(owned));
  {
    std::lock_guard lock(mutex_);
    labels_.insert(spec.label);
  }
  webkit_web_view_load_uri(window->view, (kPageBase + spec.page).c_str());
  // A window created hidden still loads its page, so it can be shown later with its content ready.
  if (spec.visible) gtk_widget_show(window->widget);
  return ok_status();
}

// Removes the record of a destroyed window. The Destroyed handler runs last, when the label is
// free and the record gone, so it can create a window with the same label.
void GtkWindows::forget(WebWindow* window) {
  auto it = windows_.find(window->label);
  // Compares the record as well as the label, so that another window under the same label is never
  // removed by mistake.
  if (it == windows_.end() || it->second.get() != window) return;
  std::unique_ptr<WebWindow> owned = std::move(it->second);
  windows_.erase(it);
  {
    std::lock_guard lock(mutex_);
    labels_.erase(owned->label);
  }
  // The view or the content manager may outlive the window through references held elsewhere;
  // disconnecting keeps their signals from reaching the freed record.
  g_signal_handlers_disconnect_by_data(owned->content, owned.get());
  g_signal_handlers_disconnect_by_data(owned->view, owned.get());
  g_signal_handlers_disconnect_by_data(owned->widget, owned.get());
  g_object_unref(owned->content);
  // Moved out first, because the next line frees the record that holds it.
  auto handler = std::move(owned->on_event);
  owned.reset();
  if (handler) handler(WindowEventKind::Destroyed);
}

// Destroys without telling the handler: on_event is cleared first, so forget() finds nothing to
// call. An unknown label does nothing.
void GtkWindows::destroy_quietly(std::string_view label) {
  WebWindow* window = find(label);
  if (window == nullptr) return;
  window->on_event = nullptr;
  gtk_widget_destroy(window->widget);  // forget() runs from the destroy signal
}

// Sends an event to the page's listeners, or queues it while the page is loading;
// on_load_changed() later sends the queue in its original order. The payload must be JSON text,
// since the bridge parses it before calling listeners.
void GtkWindows::deliver(WebWindow& window, const std::string& event, const std::string& payload_json) {
  if (!window.loaded) {
    if (window.held.size() == kMaxHeldEvents) window.held.pop_front();
    window.held.emplace_back(event, payload_json);
    return;
  }
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "event", g_variant_new_string(event.c_str()));
  g_variant_builder_add(&arguments, "{sv}", "payload", g_variant_new_string(payload_json.c_str()));
  // The call takes over the built arguments. No callback is given, so nobody learns whether the
  // page had a listener.
  webkit_web_view_call_async_javascript_function(window.view, kEmitBody, -1, g_variant_builder_end(&arguments),
                                                 nullptr, nullptr, nullptr, nullptr, nullptr);
}

// Each window decides for itself: loaded ones get the event now, the others queue their own copy.
void GtkWindows::deliver_to_all(const std::string& event, const std::string& payload_json) {
  for (auto& [label, window] : windows_) deliver(*window, event, payload_json);
}

// GTK measures in logical points, so the size is multiplied by the scale: 800x600 at scale 2 gives
// 1600x1200.
PhysicalSize GtkWindows::inner_size(const WebWindow& window) {
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window.widget), &width, &height);
  const int scale = gtk_widget_get_scale_factor(window.widget);
  return PhysicalSize{static_cast<std::uint32_t>(width * scale), static_cast<std::uint32_t>(height * scale)};
}

PhysicalPosition GtkWindows::outer_position(const WebWindow& window) {
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(window.widget), &x, &y);
  const int scale = gtk_widget_get_scale_factor(window.widget);
  return PhysicalPosition{x * scale, y * scale};
}

// The reverse of inner_size(): 1601 physical pixels at scale 2 are 800.5 points, rounded to 801.
// The scale is a double so that the division keeps the half, and the result is at least 1 because
// GTK refuses an empty size.
void GtkWindows::resize(WebWindow& window, PhysicalSize size) {
  const double scale = gtk_widget_get_scale_factor(window.widget);
  const int width = std::max(1, static_cast<int>(std::lround(size.width / scale)));
  const int height = std::max(1, static_cast<int>(std::lround(size.height / scale)));
  if (!window.resizable) gtk_widget_set_size_request(GTK_WIDGET(window.view), width, height);
  gtk_window_resize(GTK_WINDOW(window.widget), width, height);
}

// Unlike a size, a position is not clamped: it may be negative, as on a monitor left of the
// primary one, so -101 at scale 2 becomes -51.
void GtkWindows::move(WebWindow& window, PhysicalPosition position) {
  const double scale = gtk_widget_get_scale_factor(window.widget);
  gtk_window_move(GTK_WINDOW(window.widget), static_cast<int>(std::lround(position.x / scale)),
                  static_cast<int>(std::lround(position.y / scale)));
}

// The size is already in logical points despite its type, so no scale is applied.
void GtkWindows::resize_points(WebWindow& window, PhysicalSize points) {
  const int width = static_cast<int>(points.width);
  const int height = static_cast<int>(points.height);
  if (!window.resizable) {
    // A window that cannot be resized is held at its content's request and never smaller than its
    // default size: both move with it, or it could only grow.
    gtk_widget_set_size_request(GTK_WIDGET(window.view), width, height);
    gtk_window_set_default_size(GTK_WINDOW(window.widget), width, height);
  }
  gtk_window_resize(GTK_WINDOW(window.widget), width, height);
}

// As with resize_points(), the coordinates are points and go to GTK unscaled.
void GtkWindows::move_points(WebWindow& window, PhysicalPosition points) {
  gtk_window_move(GTK_WINDOW(window.widget), points.x, points.y);
}

// Lists the primary monitor first, then the others in the display's order: with A and B connected
// and B primary, the result is B, A. Without a display it is empty.
std::vector<ScreenRect> GtkWindows::screens() {
  std::vector<ScreenRect> out;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return out;
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  const auto rect_of = [](GdkMonitor* monitor) {
    GdkRectangle geometry{};
    gdk_monitor_get_geometry(monitor, &geometry);  // application pixels: logical points
    return ScreenRect{static_cast<double>(geometry.x), static_cast<double>(geometry.y),
                      static_cast<double>(geometry.width), static_cast<double>(geometry.height)};
  };
  // Some displays name no primary monitor; the loop below then adds them all in plain order.
  if (primary != nullptr) out.push_back(rect_of(primary));
  const int count = gdk_display_get_n_monitors(display);
  for (int i = 0; i < count; ++i) {
    GdkMonitor* monitor = gdk_display_get_monitor(display, i);
    if (monitor != nullptr && monitor != primary) out.push_back(rect_of(monitor));
  }
  return out;
}

// Presenting shows the window, raises it and asks for the focus; a panel is merely shown.
void GtkWindows::show(WebWindow& window) {
  if (window.panel)
    gtk_widget_show(window.widget);  // a panel never takes the focus
  else
    gtk_window_present(GTK_WINDOW(window.widget));
}

void GtkWindows::show_inactive(WebWindow& window) {
  GtkWindow* gtk_window = GTK_WINDOW(window.widget);
  // A window already on screen is only raised, which does not ask for the focus.
  if (gtk_widget_get_mapped(window.widget)) {
    gdk_window_raise(gtk_widget_get_window(window.widget));
    return;
  }
  // Mapping reads the hint (a user time of 0 asks the window manager not to focus the window); the
  // window's own setting returns for later presents.
  const gboolean focus_on_map = gtk_window_get_focus_on_map(gtk_window);
  // Switched off just for the showing below, so it must come before gtk_widget_show().
  gtk_window_set_focus_on_map(gtk_window, FALSE);
  gtk_widget_show(window.widget);
  gtk_window_set_focus_on_map(gtk_window, focus_on_map);
}

// Turns a window into a panel that floats above others and takes no focus. A visible window is
// hidden and shown again around the changes, because the type has no effect on one already mapped;
// a hidden window stays hidden.
void GtkWindows::make_floating_panel(WebWindow& window) {
  GtkWindow* gtk_window = GTK_WINDOW(window.widget);
  // Window managers read the type when the window is mapped.
  const bool mapped = gtk_widget_get_mapped(window.widget);
  if (mapped) gtk_widget_hide(window.widget);
  // A notification stays above and visible whichever program is active (utility windows are hidden
  // with their inactive program by some window managers).
  gtk_window_set_type_hint(gtk_window, GDK_WINDOW_TYPE_HINT_NOTIFICATION);
  gtk_window_set_keep_above(gtk_window, TRUE);
  gtk_window_set_skip_taskbar_hint(gtk_window, TRUE);
  gtk_window_set_skip_pager_hint(gtk_window, TRUE);
  gtk_window_stick(gtk_window);
  gtk_window_set_accept_focus(gtk_window, FALSE);
  gtk_window_set_focus_on_map(gtk_window, FALSE);
  // Makes later show() calls take the path that does not present the window.
  window.panel = true;
  if (mapped) gtk_widget_show(window.widget);
}

// Asks as the title bar's close button does, so the handler gets CloseRequested, which
// destroy_quietly() skips.
void GtkWindows::close(WebWindow& window) { gtk_window_close(GTK_WINDOW(window.widget)); }

// Runs body as the body of an async function in the page, so "return document.title;" hands done
// the title as a JSON string. Unlike deliver(), it does not wait for the page to load.
void GtkWindows::call_page_function(WebWindow& window, const std::string& body,
                                    std::function<void(CommandReply)> done) {
  // Owned by the pending call from here on; on_page_function_done() frees it after passing on the
  // result or the error.
  auto* call = new PageCall{std::move(done)};
  webkit_web_view_call_async_javascript_function(window.view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                                 on_page_function_done, call);
}

}  // namespace quillon::platform
