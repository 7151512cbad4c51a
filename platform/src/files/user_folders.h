// Folders and facts of the user's desktop that the program shows or writes into: the download folder
// of the XDG user directories and the system's name from os-release. Both are read at each call.
#pragma once

#include <filesystem>
#include <span>
#include <string>

#include "util/result.h"

namespace quillon {

// The download folder: `XDG_DOWNLOAD_DIR` of user-dirs.dirs in $XDG_CONFIG_HOME (else HOME/.config),
// "$HOME/…" expanded, when it names an absolute folder; else HOME/Downloads. The folder is not created
// and need not exist. Errors: "environment variable not found" without `HOME` where it is needed,
// "environment variable was not valid unicode: \"…\"" when `HOME` is not text.
Result<std::filesystem::path> download_folder();

// `PRETTY_NAME` of the first of `files` that gives one (quotes and escapes removed), else "unknown".
std::string system_name_from(std::span<const std::filesystem::path> files);
// The system's name: system_name_from /etc/os-release, then /usr/lib/os-release.
std::string system_name();

}  // namespace quillon
