// Starting other programs for the user: a program by its absolute path with its arguments, a URI with
// the desktop's default handler, and a file shown in the file manager. Nothing here runs a shell or
// searches the search path, and nothing waits for what it started.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.h"

namespace quillon::platform {

class Launcher {
 public:
  virtual ~Launcher() = default;
  // Starts `program` (an absolute path) with `args` after its own name, the standard streams inherited
  // and no other descriptor; the child is reaped by the launcher and never waited for. An error when
  // `program` is not absolute or could not be started.
  virtual Status spawn(const std::string& program, const std::vector<std::string>& args) = 0;
  // Opens `uri` ("mailto:…", "file:///…", "https://…") with the desktop's default handler for it.
  virtual Status open_uri(const std::string& uri) = 0;
  // Asks the file manager (org.freedesktop.FileManager1 on the session bus) to show `path` selected in
  // its folder; an error when no file manager answers.
  virtual Status show_item(const std::filesystem::path& path) = 0;
};

// The first of `dirs` that holds an executable regular file `name`, as an absolute path. `name` must
// be a plain file name (no '/').
std::optional<std::filesystem::path> find_installed_program(std::string_view name,
                                                            std::span<const std::filesystem::path> dirs);

// The system's program folders, in the order they are searched: /usr/local/bin, /usr/bin, /bin.
std::span<const std::filesystem::path> system_program_dirs();

}  // namespace quillon::platform
