// Folders and files that hold what the user dictated are the owner's alone: every folder this program
// creates for its data or log is made 0700 and every file 0600. Folders and files that already exist
// keep their modes.
#pragma once

#include <filesystem>

namespace quillon {

inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Creates `folder` with every missing ancestor, each new one owner-only. Returns true when the folder
// exists afterwards. An empty path is the working directory and needs nothing.
bool create_private_folders(const std::filesystem::path& folder);

// Opens `path` for appending (close-on-exec), creating it owner-only when missing. Returns the file
// descriptor, or -1 with errno set. Async-signal-safe.
int open_private_append(const char* path);

}  // namespace quillon
