// The desktop shell's windows: one GtkWindow holding a WebKitWebView per label, pages served from the
// asset map under the "quillon:" scheme, the bridge of named commands from the pages' scripts, and the
// events sent to the pages (held until a page has loaded). Every window shares one web context whose
// local storage lives in the owner-only folder $XDG_DATA_HOME/quillon/webview (an ephemeral context
// when that folder cannot be made), may not navigate away from the scheme, and runs under a content
// policy that allows only its own files (no inline script, no eval, no network). The bridge answers
// only windows that show one of the scheme's pages.
//
// Threads: set_assets, set_command_handler and exists() from any thread; everything else on the GTK
// main thread. Handlers run on the main thread; a command call's responder may answer from any thread.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <climits>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/event_loop.h"
#include "shell/shell.h"

namespace quillon::platform {

class GtkWindows;

struct WebWindow {
  GtkWindows* owner = nullptr;
  std::string label;
  std::uint64_t serial = 0;  // tells a window from a later one of the same label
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

class GtkWindows {
 public:
  // Main thread, GTK initialised. Answers to command calls given on another thread reach the pages
  // through `loop`, which outlives the windows.
  explicit GtkWindows(EventLoop& loop);
  ~GtkWindows();  // closes every window without telling its handler
  GtkWindows(const GtkWindows&) = delete;
  GtkWindows& operator=(const GtkWindows&) = delete;

  // --- any thread --------------------------------------------------------------------------------
  void set_assets(AssetMap assets);
  void set_command_handler(CommandHandler handler);
  bool exists(std::string_view label) const;

  // --- main thread -------------------------------------------------------------------------------
  Status create(const WindowSpec& spec);
  WebWindow* find(std::string_view label);
  std::vector<std::string> labels() const;
  // Destroys the window without telling its handler.
  void destroy_quietly(std::string_view label);
  // Sends the event to the window's page, or holds it until the page has loaded (up to 256, the
  // oldest dropped first).
  void deliver(WebWindow& window, const std::string& event, const std::string& payload_json);
  void deliver_to_all(const std::string& event, const std::string& payload_json);

  static PhysicalSize inner_size(const WebWindow& window);
  static PhysicalPosition outer_position(const WebWindow& window);
  static void resize(WebWindow& window, PhysicalSize size);
  static void move(WebWindow& window, PhysicalPosition position);
  // The same in logical points (GDK's own coordinates).
  static void resize_points(WebWindow& window, PhysicalSize points);
  static void move_points(WebWindow& window, PhysicalPosition points);
  // The monitors' geometry in logical points, the primary first.
  static std::vector<ScreenRect> screens();
  static void show(WebWindow& window);  // presents it, except a panel, which never takes the focus
  static void show_inactive(WebWindow& window);  // maps or raises it, leaving the focus where it is
  static void make_floating_panel(WebWindow& window);
  // Asks the window to close, as its close button would.
  static void close(WebWindow& window);
  // Runs `body` as the body of an async function in the window's page; `done` (main thread) gets the
  // JSON of what it returns or resolves with, or the error.
  static void call_page_function(WebWindow& window, const std::string& body,
                                 std::function<void(CommandReply)> done);

 private:
  static void on_scheme_request(WebKitURISchemeRequest* request, gpointer self);
  static gboolean on_script_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer window);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer window);
  static void on_destroy(GtkWidget*, gpointer window);

  void serve(WebKitURISchemeRequest* request);
  // Drops the window destroyed by GTK, then tells its handler.
  void forget(WebWindow* window);

  EventLoop& loop_;
  WebKitWebContext* web_context_ = nullptr;
  std::uint64_t last_serial_ = 0;  // main thread only
  // Expires with the windows: answers posted to the loop find out whether the windows still exist.
  std::shared_ptr<void> alive_ = std::make_shared<char>(0);

  mutable std::mutex mutex_;  // guards the members up to the blank line
  std::shared_ptr<const AssetMap> assets_ = std::make_shared<AssetMap>();
  CommandHandler command_handler_;
  std::set<std::string, std::less<>> labels_;  // of the windows in windows_

  std::map<std::string, std::unique_ptr<WebWindow>, std::less<>> windows_;  // main thread only
};

}  // namespace quillon::platform
