// SHA-256 of a file's content, as 64 lower-case hexadecimal digits.
#pragma once

#include <filesystem>
#include <stop_token>
#include <string>

#include "models/model_error.h"

namespace quillon {

// Reads the file in blocks of 64 KiB; an open or read failure is an Io error, and so is a stop request
// (checked between blocks; "io: Operation canceled").
ModelResult<std::string> sha256_file(const std::filesystem::path& path, std::stop_token stop = {});

}  // namespace quillon
