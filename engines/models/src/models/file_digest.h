// SHA-256 of a file's content, as 64 lower-case hexadecimal digits.
#pragma once

#include <filesystem>
#include <string>

#include "models/model_error.h"

namespace quillon {

// Reads the file in blocks of 64 KiB; an open or read failure is an Io error.
ModelResult<std::string> sha256_file(const std::filesystem::path& path);

}  // namespace quillon
