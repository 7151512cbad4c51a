/*
 * Starts programs, opens URIs and shows files through GLib and GIO, turning each GError into an
 * error Status. The three operations are independent of each other and share no state beyond the
 * file manager's wait time.
 */
#include "launch/linux/gio_launcher.h"

#include <gio/gio.h>

#include <memory>

namespace quillon::platform {
namespace {

// Lets ErrorPtr own a GError, so it is freed after its message has been copied into the Status.
struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

std::string error_message(const GError* error) { return error != nullptr ? error->message : "unknown error"; }

}  // namespace

Status GioLauncher::spawn(const std::string& program, const std::vector<std::string>& args) {
  if (program.empty() || program.front() != '/') return make_error("not an absolute program path: " + program);
  std::vector<char*> argv;
  // Two more than the arguments: the program's own name in front and the null pointer that ends
  // the array.
  argv.reserve(args.size() + 2);
  // GLib wants char* but does not change the strings; the pointers stay valid because `program`
  // and `args` outlive the call.
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself; without G_SPAWN_SEARCH_PATH the
  // path is used as given; descriptors beyond the standard three are closed in the child.
  GError* raw = nullptr;
  if (!g_spawn_async(nullptr, argv.data(), nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &raw)) {
    const ErrorPtr error(raw);
    return make_error("could not start " + program + ": " + error_message(error.get()));
  }
  return ok_status();
}

Status GioLauncher::open_uri(const std::string& uri) {
  GError* raw = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &raw)) {
    const ErrorPtr error(raw);
    return make_error("could not open " + uri + ": " + error_message(error.get()));
  }
  return ok_status();
}

Status GioLauncher::show_item(const std::filesystem::path& path) {
  GError* raw = nullptr;
  // Escapes the path, so a space becomes %20. A relative path is refused with an error.
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &raw);
  if (uri == nullptr) {
    const ErrorPtr error(raw);
    return make_error("could not show " + path.string() + ": " + error_message(error.get()));
  }
  const std::unique_ptr<gchar, decltype(&g_free)> uri_owner(uri, &g_free);
  // `raw` is still null here and at the call below, as GLib requires, because a step that sets it
  // returns at once.
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw);
  if (bus == nullptr) {
    const ErrorPtr error(raw);
    return make_error("no session bus: " + error_message(error.get()));
  }
  const std::unique_ptr<GDBusConnection, decltype(&g_object_unref)> bus_owner(bus, &g_object_unref);
  // The "^as" in the call's format reads this array up to the null pointer; the "s" after it is
  // the startup id, left empty.
  const gchar* uris[] = {uri, nullptr};
  // Blocks the calling thread for at most file_manager_wait_. A missing service, an error reply
  // and a timeout all come back as null.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE,
      static_cast<gint>(file_manager_wait_.count()), nullptr, &raw);
  if (reply == nullptr) {
    const ErrorPtr error(raw);
    return make_error("no file manager: " + error_message(error.get()));
  }
  g_variant_unref(reply);
  return ok_status();
}

}  // namespace quillon::platform
