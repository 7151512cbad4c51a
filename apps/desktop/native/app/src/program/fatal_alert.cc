/*
 * Reports a startup failure and ends the process. The message goes to stderr first, so it is out
 * even when no dialog can be shown. With a display set and the dialog program on PATH, a child
 * process then shows it, and the exit waits until that child ends.
 */
#include "program/fatal_alert.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char** environ;

namespace quillon {
namespace {

constexpr const char* kAlertProgram = "zenity";

// A variable that is set but empty counts as unset.
bool env_non_empty(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && value[0] != '\0';
}

bool program_on_path(std::string_view program) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string_view folders = path;
  while (true) {
    const std::size_t colon = folders.find(':');
    std::string folder(folders.substr(0, colon));
    // An empty entry means the current folder: "/bin::/usr/bin" is searched as "/bin", "." and
    // "/usr/bin".
    if (folder.empty()) folder = ".";
    const std::string candidate = folder + "/" + std::string(program);
    struct stat info {};
    // Folders can pass the X_OK check too, so a regular file is required.
    if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(candidate.c_str(), X_OK) == 0) {
      return true;
    }
    if (colon == std::string_view::npos) return false;
    folders.remove_prefix(colon + 1);
  }
}

void run_alert_dialog(std::string_view message) {
  std::vector<std::string> args = fatal_alert_argv(message);
  // Points into the strings of `args`, which must stay unchanged until the spawn.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(kAlertProgram));
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, kAlertProgram, nullptr, nullptr, argv.data(), environ) != 0) return;
  int status = 0;
  // A signal can interrupt the wait, which is then repeated; other errors end it.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

}  // namespace

std::vector<std::string> fatal_alert_argv(std::string_view message) {
  // Without --no-markup, characters such as < and & in the message would be read as markup.
  return {"--error", "--no-markup", "--title", "Quillon can't start", "--ok-label", "Quit",
          "--text",  std::string(message)};
}

bool fatal_alert_can_show() {
  return (env_non_empty("DISPLAY") || env_non_empty("WAYLAND_DISPLAY")) && program_on_path(kAlertProgram);
}

void show_fatal_alert(std::string_view message) {
  const std::string line = "fatal startup error: " + std::string(message) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
  if (fatal_alert_can_show()) run_alert_dialog(message);
  // Leaves at once: exit handlers and static destructors of a half-started program may wait on
  // threads that never answer (or, in a forked child, that do not exist).
  std::fflush(nullptr);
  std::_Exit(kFatalAlertExitStatus);
}

}  // namespace quillon
