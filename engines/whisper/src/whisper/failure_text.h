// The decoder's failure descriptions. Engine preparation and the decoder's callers show them
// after "whisper: ".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "util/result.h"

namespace quillon {

// No context, or no decode state, could be made from the model file.
inline constexpr std::string_view kNoContext = "Failed to create a new whisper context.";
inline constexpr std::string_view kNullPointer = "Whisper returned a null pointer.";

// A text handed to whisper.cpp holds a NUL byte at `index`.
std::string null_byte_description(std::size_t index);

// The description of whisper.cpp's full-decode return code; empty for 0 (success).
std::string decode_failure_description(int code);

// Text read from whisper.cpp, checked: a null pointer and invalid UTF-8 (where the valid part ends
// and how long the bad sequence is) are failures.
Result<std::string_view> checked_whisper_text(const char* text);

// Where `text` holds a NUL byte; failing with null_byte_description.
Status check_no_nul(std::string_view text);

}  // namespace quillon
