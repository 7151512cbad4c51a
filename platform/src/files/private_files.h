// Folders and files that hold what the user dictated are the owner's alone: every folder this program
// creates for its data or log is made 0700 and every file 0600. Folders and files that already exist
// keep their modes, except that the store's files lose any access of group and others.
//
// A folder another user owns or can write is refused: that user could put a symbolic link where this
// program is about to create a file, or swap the files under it. Files in these folders are opened
// without following a symbolic link, and their modes are changed through the open descriptor.
#pragma once

#include <filesystem>
#include <string_view>

#include "util/result.h"

namespace quillon {

inline constexpr unsigned kPrivateFolderMode = 0700;
inline constexpr unsigned kPrivateFileMode = 0600;

// Creates `folder` with every missing ancestor, each new one owner-only. Returns true when the folder
// exists afterwards. An empty path is the working directory and needs nothing.
bool create_private_folders(const std::filesystem::path& folder);

// Succeeds when `folder` (an empty path is the working directory) belongs to this user and no one else
// may write to it. Errors: "the folder {folder} belongs to another user", "the folder {folder} can be
// written by other users", or why it could not be looked at.
Status check_private_folder(const std::filesystem::path& folder);

// True when `error` is one of check_private_folder's refusals.
bool is_unsafe_folder_error(std::string_view error);

// Takes away the access of group and others from the file open as `fd`; the owner's bits stay as they
// are (a read-only file stays read-only).
Status remove_shared_access(int fd, const std::filesystem::path& path);

// Opens `path` for appending (close-on-exec, never through a symbolic link), creating it owner-only
// when missing. Returns the file descriptor, or -1 with errno set. Async-signal-safe.
int open_private_append(const char* path);

// Writes all of `text` to `fd`, going on after interruptions; stops at the first other failure.
// Async-signal-safe.
void write_all(int fd, std::string_view text);

}  // namespace quillon
