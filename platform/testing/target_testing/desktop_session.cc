/*
 * Builds the desktop in dependency order: Xvfb, session bus, accessibility bus, then the GTK
 * thread. Each server's address goes into the environment before the next one starts, because
 * children inherit it and GTK reads it while opening the display. Started processes are recorded
 * in processes_, so a start that fails half-way is undone by the same destructor that ends a full
 * session. The target app side uses the same spawning and line-reading helpers, with one pipe in
 * each direction and a ready line that must arrive before commands are sent.
 */
#include "target_testing/desktop_session.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "concurrency/handover.h"


namespace quillon::test {

namespace {

// The pointer is null before the first start, after a failed one and after a stop, so null is the
// only "not running" state.
std::unique_ptr<DesktopSession>& shared_session() {
  static std::unique_ptr<DesktopSession> session;
  return session;
}

// One line from `fd` within `bound`; `buffer` keeps what came after it.
Result<std::string> read_line_from(int fd, std::string& buffer, std::chrono::milliseconds bound) {
  // One deadline covers the whole line, so output that trickles in without a newline cannot extend
  // the wait.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    // The buffer is searched before the pipe is read: with "a\nb\n" buffered, this call returns
    // "a" and the next returns "b" without touching the descriptor.
    if (const auto end = buffer.find('\n'); end != std::string::npos) {
      std::string line = buffer.substr(0, end);
      buffer.erase(0, end + 1);
      return line;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return make_error(std::string("no answer in time"));
    pollfd entry{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes round again, where the time left decides between
    // waiting on and giving up.
    if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
    char chunk[4096];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) return make_error(std::string("the pipe closed"));
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

// Waits until `name` has an owner on the bus at `address`.
bool await_bus_name(const std::string& address, const char* name, std::chrono::milliseconds bound) {
  // A context of its own lets this thread dispatch the watcher's callback itself, since no GTK
  // loop is running yet at this point of start().
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GError* error = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  bool appeared = false;
  if (bus != nullptr) {
    // The watcher also reports a name that already has an owner, so it does not matter whether the
    // service came up before or after this call.
    const guint watch = g_bus_watch_name_on_connection(
        bus, name, G_BUS_NAME_WATCHER_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, gpointer flag) { *static_cast<bool*>(flag) = true; },
        nullptr, &appeared, nullptr);
    bool timed_out = false;
    // The loop below blocks in each iteration; this timer is what wakes it when the name never
    // appears.
    GSource* timer = g_timeout_source_new(static_cast<guint>(bound.count()));
    g_source_set_callback(
        timer, [](gpointer flag) -> gboolean { *static_cast<bool*>(flag) = true; return G_SOURCE_REMOVE; },
        &timed_out, nullptr);
    g_source_attach(timer, context);
    while (!appeared && !timed_out) g_main_context_iteration(context, TRUE);
    g_source_destroy(timer);
    g_source_unref(timer);
    g_bus_unwatch_name(watch);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  } else {
    g_error_free(error);
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return appeared;
}

}  // namespace

Result<DesktopSession*> DesktopSession::shared() {
  auto& session = shared_session();
  if (!session) {
    // The constructor is private, so std::make_unique cannot reach it.
    session.reset(new DesktopSession());
    if (Status started = session->start(); !started) {
      // Runs the destructor, which stops whatever had already started; a later call then tries
      // again from nothing.
      session.reset();
      return make_error(started.error());
    }
  }
  return session.get();
}

void DesktopSession::stop_shared() { shared_session().reset(); }

Status DesktopSession::start() {
  runtime_dir_ = std::make_unique<TempDir>();
  ::setenv("XDG_RUNTIME_DIR", runtime_dir_->path().c_str(), 1);
  ::unsetenv("AT_SPI_BUS_ADDRESS");
  ::unsetenv("NO_AT_BRIDGE");
  ::setenv("GTK_A11Y", "atk", 1);

  // The display: Xvfb says its number on the pipe once it accepts clients.
  int display_pipe[2];
  // The write end must survive exec, because Xvfb is told its number on the command line. Only the
  // read end is marked close-on-exec.
  if (::pipe(display_pipe) != 0) return make_error(std::string("pipe"));
  ::fcntl(display_pipe[0], F_SETFD, FD_CLOEXEC);
  auto xvfb = spawn_process({"Xvfb", "-displayfd", std::to_string(display_pipe[1]), "-screen", "0", "1280x800x24",
                     "-nolisten", "tcp", "-noreset"});
  ::close(display_pipe[1]);
  if (!xvfb) {
    ::close(display_pipe[0]);
    return make_error(xvfb.error());
  }
  processes_.push_back(*xvfb);
  std::string buffer;
  // The parent's copy of the write end is closed by now, so an Xvfb that exits early ends this
  // read at once instead of using up the 20 seconds.
  auto number = read_line_from(display_pipe[0], buffer, std::chrono::seconds(20));
  ::close(display_pipe[0]);
  if (!number) return make_error("Xvfb did not start: " + number.error());
  // Xvfb prints the bare number: "7" becomes ":7".
  display_ = ":" + *number;
  ::setenv("DISPLAY", display_.c_str(), 1);

  // The session bus.
  int bus_pipe[2];
  // Both ends can be close-on-exec here: the daemon writes to descriptor 1, and the copy dup2
  // makes there does not carry the flag.
  if (::pipe2(bus_pipe, O_CLOEXEC) != 0) return make_error(std::string("pipe"));
  auto bus = spawn_process({"dbus-daemon", "--session", "--nofork", "--nosyslog", "--print-address=1"}, bus_pipe[1]);
  ::close(bus_pipe[1]);
  if (!bus) {
    ::close(bus_pipe[0]);
    return make_error(bus.error());
  }
  processes_.push_back(*bus);
  buffer.clear();
  auto address = read_line_from(bus_pipe[0], buffer, std::chrono::seconds(20));
  ::close(bus_pipe[0]);
  if (!address) return make_error("the session bus did not start: " + address.error());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);

  // The accessibility bus, in a process group of its own with the bus daemon and registry it starts.
  QUILLON_TRY_ASSIGN(const pid_t launcher,
                     spawn_process({"/usr/libexec/at-spi-bus-launcher", "--launch-immediately"}, -1, true));
  // A negative entry marks a process group: launcher 4321 is kept as -4321, and the destructor
  // turns it back and signals the whole group.
  processes_.push_back(-launcher);
  if (!await_bus_name(*address, "org.a11y.Bus", std::chrono::seconds(20)))
    return make_error(std::string("the accessibility bus did not start"));

  // GTK's main thread.
  std::mutex mutex;
  std::condition_variable changed;
  int state = 0;  // 1 running, -1 failed
  gtk_thread_ = std::thread([&] {
    const bool opened = gtk_init_check(nullptr, nullptr) != FALSE;
    {
      std::lock_guard lock(mutex);
      state = opened ? 1 : -1;
      // Notifying under the lock keeps start() from returning, and destroying these locals, while
      // the condition variable is still in use.
      changed.notify_all();
    }
    // From here the thread may use only its own variables, as start() may have returned.
    if (opened) gtk_main();
  });
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return state != 0; });
  if (state < 0) {
    lock.unlock();
    // Once joined, the thread is no longer joinable, so the destructor skips asking a loop that
    // never ran to quit.
    gtk_thread_.join();
    return make_error(std::string("GTK did not open the display"));
  }
  return ok_status();
}

void DesktopSession::on_gtk(const std::function<void()>& body) {
  std::mutex mutex;
  std::condition_variable changed;
  bool done = false;
  // The callback is a plain C function and cannot capture, so it gets these pointers. They point
  // into this stack frame, which stays alive because on_gtk waits for done.
  struct Call {
    const std::function<void()>* body;
    std::mutex* mutex;
    std::condition_variable* changed;
    bool* done;
  } call{&body, &mutex, &changed, &done};
  platform::hand_over(&call);
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        platform::take_over(data);
        auto* call = static_cast<Call*>(data);
        (*call->body)();
        std::lock_guard lock(*call->mutex);
        *call->done = true;
        call->changed->notify_all();
        return G_SOURCE_REMOVE;
      },
      &call);
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return done; });
}

DesktopSession::~DesktopSession() {
  // GTK goes first because it is a client of the display and buses; the processes then stop newest
  // first, leaving Xvfb until last.
  if (gtk_thread_.joinable()) {
    g_main_context_invoke(nullptr, [](gpointer) -> gboolean { gtk_main_quit(); return G_SOURCE_REMOVE; }, nullptr);
    gtk_thread_.join();
  }
  for (auto process = processes_.rbegin(); process != processes_.rend(); ++process)
    stop_process(*process < 0 ? -*process : *process, *process < 0);
}

Result<std::unique_ptr<TargetAppProcess>> TargetAppProcess::start(const std::vector<std::string>& args) {
  int to_app[2], from_app[2];
  // Close-on-exec keeps the app from inheriting the write end of its own input, which would stop
  // it from ever seeing end of input.
  if (::pipe2(to_app, O_CLOEXEC) != 0 || ::pipe2(from_app, O_CLOEXEC) != 0) return make_error(std::string("pipe"));
  std::vector<std::string> argv{QUILLON_TARGET_APP};
  argv.insert(argv.end(), args.begin(), args.end());
  auto pid = spawn_process(argv, from_app[1], false, to_app[0]);
  ::close(to_app[0]);
  ::close(from_app[1]);
  // Built before the pid is checked, so on every later error the destructor closes both pipe ends;
  // pid_ stays -1 when nothing was started.
  std::unique_ptr<TargetAppProcess> app(new TargetAppProcess());
  app->to_app_ = to_app[1];
  app->from_app_ = from_app[0];
  if (!pid) return make_error(pid.error());
  app->pid_ = *pid;
  auto line = app->read_line(std::chrono::seconds(20));
  if (!line) return make_error("the target app did not start: " + line.error());
  // With exceptions off, bad JSON gives a discarded value, which fails the is_object test below.
  const nlohmann::json ready = nlohmann::json::parse(*line, nullptr, false);
  if (!ready.is_object() || ready.value("event", "") != "ready") return make_error("the target app said " + *line);
  app->window_ = ready.at("window").get<unsigned long>();
  return app;
}

TargetAppProcess::~TargetAppProcess() {
  if (to_app_ != -1) ::close(to_app_);  // end of input: the app quits
  if (pid_ > 0) {
    bool ended = false;
    // 200 tries of 10 ms give the app about 2 s. Its output pipe stays open meanwhile, so it can
    // still write while quitting.
    for (int i = 0; i < 200 && !ended; ++i) {
      ended = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
      if (!ended) ::usleep(10000);
    }
    if (!ended) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  if (from_app_ != -1) ::close(from_app_);
}

Result<std::string> TargetAppProcess::read_line(std::chrono::milliseconds bound) {
  return read_line_from(from_app_, buffered_, bound);
}

// Answers are matched to commands by order alone: the next line read is taken as the answer to
// this one.
Result<nlohmann::json> TargetAppProcess::command(const std::string& line, std::chrono::milliseconds bound) {
  const std::string out = line + "\n";
  if (::write(to_app_, out.data(), out.size()) != static_cast<ssize_t>(out.size()))
    return make_error(std::string("the target app is gone"));
  QUILLON_TRY_ASSIGN(const std::string answer, read_line(bound));
  nlohmann::json parsed = nlohmann::json::parse(answer, nullptr, false);
  if (parsed.is_discarded()) return make_error("the target app said " + answer);
  if (parsed.contains("error")) return make_error(parsed["error"].get<std::string>());
  return parsed;
}

Result<nlohmann::json> TargetAppProcess::report_until(const std::function<bool(const nlohmann::json&)>& done,
                                                      std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  nlohmann::json last;
  // There is no sleep, as each round trip paces the loop. With a bound of zero no report is
  // requested and the error shows "null".
  while (std::chrono::steady_clock::now() < deadline) {
    QUILLON_TRY_ASSIGN(last, command("report"));
    if (done(last)) return last;
  }
  return make_error("the target app never got there; last report: " + last.dump());
}


Result<pid_t> spawn_process(const std::vector<std::string>& argv, int stdout_fd, bool group, int stdin_fd,
                            int stderr_fd) {
  std::vector<char*> args;
  // The list is built before fork because the child of a threaded process should not allocate:
  // another thread may have held the heap's lock. The pointers refer to argv's own strings.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid < 0) return make_error("cannot start " + argv[0]);
  if (pid == 0) {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, its death signal would never come; a changed
    // parent id reveals that.
    if (::getppid() != parent) ::_exit(127);
    // The new group's id equals the child's pid, which is what lets stop_process signal it as
    // -pid.
    if (group) ::setpgid(0, 0);
    if (stdout_fd != -1) ::dup2(stdout_fd, STDOUT_FILENO);
    if (stdin_fd != -1) ::dup2(stdin_fd, STDIN_FILENO);
    if (stderr_fd != -1) ::dup2(stderr_fd, STDERR_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  // A pid means that fork worked, not exec: a missing program exits with 127, which callers notice
  // as a closed pipe or a timeout.
  return pid;
}

// The pid must be an unreaped child of this process. With a group every member is signalled, but
// only the leader is waited for.
void stop_process(pid_t pid, bool group) {
  ::kill(group ? -pid : pid, SIGTERM);
  for (int i = 0; i < 200; ++i) {  // up to 2 s for a clean exit, then the hard way
    if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
    ::usleep(10000);
  }
  ::kill(group ? -pid : pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace quillon::test
