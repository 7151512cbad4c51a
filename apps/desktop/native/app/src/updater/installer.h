// Installing a verified update on Linux. A release package for this build is the `quillon` program
// file itself (the executable the build produces, nothing wrapped around it). Installing stages the
// package in an owner-only folder, writes it beside the program as a temporary file and renames that
// over the program, so the program file is at every moment either the old one or the complete new
// one. The running process keeps its old copy until it is relaunched.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.h"

namespace quillon {

// update_folder() (files/app_paths.h): "$XDG_CACHE_HOME/quillon/updates", or
// "~/.cache/quillon/updates" when that variable is unset or not an absolute path.
Result<std::filesystem::path> update_staging_folder();

// The file of the running program (/proc/self/exe resolved); an error when it can't be resolved or
// no longer exists.
Result<std::filesystem::path> running_program_path();

// Replaces `target` with `package`, which must already be verified. A target this user does not own
// is refused before anything is written: a package manager installed it and updates it. Staging: the folder from
// update_staging_folder() is made owner-only (0700) and the package written there (0700); the staged
// copy is read back and compared with `package`. Install: a temporary file in the target's folder
// receives it, is flushed to disk, made 0755 and renamed over `target`. The staged copy is removed
// afterwards. On failure the target is unchanged.
Status install_update_package(std::string_view package, const std::filesystem::path& target);

}  // namespace quillon
