// Real launches: a recording program started by path, a recording desktop entry as the default handler
// of `mailto` and of folders in private XDG folders, and a file manager on the session bus of the test
// command (dbus-run-session).
#include "launch/linux/gio_launcher.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform_testing/eventually.h"
#include "platform_testing/scoped_env.h"

namespace quillon::platform {
namespace {

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Private XDG folders for the whole process (GIO reads them once), with a recording program that
// writes its arguments, one a line, to `record`, and a desktop entry that runs it for `mailto` links
// and folders.
class RecordingDesktop {
 public:
  // One instance for the process, built at the first call. A test must call this before it uses
  // GIO's handlers, since the environment is set in the constructor.
  static RecordingDesktop& get() {
    static RecordingDesktop desktop;
    return desktop;
  }
  std::filesystem::path program() const { return root_.path() / "recorder"; }
  std::filesystem::path record() const { return root_.path() / "record.txt"; }
  // The arguments of the next launch, once it wrote them; empty when none came.
  std::string next_record() {
    std::string text;
    (void)test::eventually([&] { return std::filesystem::exists(record()); });
    text = read_text(record());
    // Removed so that the next wait cannot succeed on the record of an earlier launch.
    std::filesystem::remove(record());
    return text;
  }

 private:
  RecordingDesktop() {
    const std::filesystem::path data = root_.path() / "data", config = root_.path() / "config";
    std::filesystem::create_directories(data / "applications");
    std::filesystem::create_directories(config);
    // Stays empty and stands in for the system-wide XDG folders, so the handlers installed on the
    // machine cannot affect the result.
    std::filesystem::create_directories(root_.path() / "system");
    // The script writes to a ".part" file and then renames it. The record therefore appears
    // complete, and next_record() may read it as soon as it exists.
    std::ofstream(program()) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << record().string() << ".part'\nmv '"
                             << record().string() << ".part' '" << record().string() << "'\n";
    ::chmod(program().c_str(), 0755);
    // The entry must declare the MIME types as well as be named in mimeapps.list below; "%u"
    // passes one URI or path as the single argument.
    std::ofstream(data / "applications" / "quillon-recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << program().string()
        << " %u\nMimeType=x-scheme-handler/mailto;inode/directory;\n";
    std::ofstream(config / "mimeapps.list") << "[Default Applications]\n"
                                               "x-scheme-handler/mailto=quillon-recorder.desktop\n"
                                               "inode/directory=quillon-recorder.desktop\n";
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (root_.path() / "system").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (root_.path() / "system").c_str(), 1);
    ::unsetenv("XDG_CURRENT_DESKTOP");
  }
  test::TempDir root_;
};

// org.freedesktop.FileManager1 on the session bus, on a thread of its own; records the URIs of each
// ShowItems call.
class RecordingFileManager {
 public:
  // Returns after the thread has either gained the bus name or failed to, so owned() is settled
  // and a call to the service can follow at once.
  RecordingFileManager() {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<bool> owned;
    std::future<bool> owned_future = owned.get_future();
    thread_ = std::thread([this, &owned] { run(owned); });
    owned_ = owned_future.get();
  }
  ~RecordingFileManager() {
    // The quit runs as a callback in the loop's context. A direct call could come before
    // g_main_loop_run has started, which would then run on and leave the join waiting.
    g_main_context_invoke(context_, [](gpointer loop) -> gboolean {
      g_main_loop_quit(static_cast<GMainLoop*>(loop));
      return G_SOURCE_REMOVE;
    }, loop_);
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  bool owned() const { return owned_; }
  // Returns a copy, because the service thread may add to the list once the lock is released.
  std::vector<std::string> shown() {
    std::lock_guard lock(mutex_);
    return shown_;
  }

 private:
  void run(std::promise<bool>& owned) {
    // Must come before the object is registered: GDBus delivers method calls in the context that
    // is the thread's default at registration.
    g_main_context_push_thread_default(context_);
    // A private connection instead of the shared one from g_bus_get_sync, which the launcher uses.
    // Closing it gives up the name without touching the launcher's connection.
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        std::getenv("DBUS_SESSION_BUS_ADDRESS"),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    guint object = 0;
    bool ok = false;
    if (bus != nullptr) {
      GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(
          "<node><interface name='org.freedesktop.FileManager1'><method name='ShowItems'>"
          "<arg type='as' direction='in'/><arg type='s' direction='in'/></method></interface></node>",
          nullptr);
      static const GDBusInterfaceVTable vtable = {
          [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
             GDBusMethodInvocation* invocation, gpointer self) {
            GVariantIter* uris = nullptr;
            const gchar* startup = nullptr;
            // "as" allocates an iterator that is freed below, while "&s" borrows the string from
            // `parameters`.
            g_variant_get(parameters, "(as&s)", &uris, &startup);
            const gchar* uri = nullptr;
            auto* manager = static_cast<RecordingFileManager*>(self);
            while (g_variant_iter_next(uris, "&s", &uri)) {
              // Locked for each URI, since shown() reads the list from the test's thread.
              std::lock_guard lock(manager->mutex_);
              manager->shown_.emplace_back(uri);
            }
            g_variant_iter_free(uris);
            // The reply goes out after the URIs are stored, so once show_item() has returned,
            // shown() already contains them.
            g_dbus_method_invocation_return_value(invocation, nullptr);
          },
          nullptr, nullptr, {}};
      object = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable,
                                                 this, nullptr, nullptr);
      g_dbus_node_info_unref(node);
      // The name is requested after the object is registered, so a caller that finds the name also
      // finds the object. Without queueing, a name already taken gives an answer other than 1 at
      // once.
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
          g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      if (reply != nullptr) {
        guint32 answer = 0;
        g_variant_get(reply, "(u)", &answer);
        ok = answer == 1;  // primary owner
        g_variant_unref(reply);
      }
    }
    // Reached on the failure paths too; without it the constructor would wait forever when there
    // is no bus.
    owned.set_value(ok);
    if (ok) g_main_loop_run(loop_);
    if (bus != nullptr) {
      // An id of 0 means the registration failed and there is nothing to undo.
      if (object != 0) g_dbus_connection_unregister_object(bus, object);
      g_dbus_connection_close_sync(bus, nullptr, nullptr);
      g_object_unref(bus);
    }
    g_main_context_pop_thread_default(context_);
  }

  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread thread_;
  bool owned_ = false;
  // Guards shown_, which the service thread fills and the test's thread reads.
  std::mutex mutex_;
  std::vector<std::string> shown_;
};

bool have_session_bus() { return std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr; }

TEST(GioLauncher, SpawnsTheProgramWithItsArgumentsAsGiven) {
  RecordingDesktop& desktop = RecordingDesktop::get();
  GioLauncher launcher;
  // The third argument holds shell syntax. It must arrive as plain text, which shows that no shell
  // expanded it, and "two words" must stay one argument.
  ASSERT_TRUE(launcher.spawn(desktop.program().string(), {"input", "two words", "$(touch x); *"}).ok());
  EXPECT_EQ(desktop.next_record(), "input\ntwo words\n$(touch x); *\n");
}

TEST(GioLauncher, RefusesARelativeOrMissingProgram) {
  GioLauncher launcher;
  const Status relative = launcher.spawn("recorder", {});
  ASSERT_FALSE(relative.ok());
  EXPECT_EQ(relative.error(), "not an absolute program path: recorder");
  const Status missing = launcher.spawn("/nonexistent/quillon-program", {});
  ASSERT_FALSE(missing.ok());
  // rfind with position 0 tests for a prefix, because the rest of the message is GLib's own text
  // and may differ by system and language.
  EXPECT_EQ(missing.error().rfind("could not start /nonexistent/quillon-program: ", 0), 0u) << missing.error();
}

TEST(GioLauncher, OpensAMailLinkAndAFolderWithTheDefaultHandler) {
  RecordingDesktop& desktop = RecordingDesktop::get();
  GioLauncher launcher;
  ASSERT_TRUE(launcher.open_uri("mailto:help@example.com?subject=Quillon").ok());
  EXPECT_EQ(desktop.next_record(), "mailto:help@example.com?subject=Quillon\n");

  test::TempDir folder;
  // The result is a newly allocated C string, copied into folder_uri and then freed.
  gchar* uri = g_filename_to_uri(folder.path().c_str(), nullptr, nullptr);
  const std::string folder_uri = uri;
  g_free(uri);
  ASSERT_TRUE(launcher.open_uri(folder_uri).ok());
  // GIO gives a local folder to the handler as its path.
  EXPECT_EQ(desktop.next_record(), folder.path().string() + "\n");

  // The private XDG folders name no handler for this scheme, so the launch must fail.
  const Status unknown = launcher.open_uri("quillon-no-handler:x");
  EXPECT_FALSE(unknown.ok());
}

TEST(GioLauncher, ShowsAnItemInTheFileManagerOfTheSessionBus) {
  // Without a session bus the fake service could not be reached, so the test is skipped instead of
  // failing.
  if (!have_session_bus()) GTEST_SKIP() << "runs under dbus-run-session";
  // Shorter than the default of five seconds, to limit the wait if no answer comes.
  GioLauncher launcher(std::chrono::milliseconds(2000));
  {
    // The inner scope ends the service, and with it the ownership of the name, before the second
    // call below expects no file manager.
    RecordingFileManager manager;
    ASSERT_TRUE(manager.owned());
    const Status shown = launcher.show_item("/tmp/quillon logs/quillon.log");
    ASSERT_TRUE(shown.ok()) << shown.error();
    // The space in the folder name must come out as %20, while the slashes stay as they are.
    EXPECT_EQ(manager.shown(), std::vector<std::string>{"file:///tmp/quillon%20logs/quillon.log"});
  }
  const Status none = launcher.show_item("/tmp/quillon.log");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().rfind("no file manager: ", 0), 0u) << none.error();
}

}  // namespace
}  // namespace quillon::platform
