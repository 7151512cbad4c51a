// Reading the process environment the way the application's start-up does.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillon {

// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(std::string_view text);

// The variable's value when it is set and valid UTF-8 text; absent when unset or not text. An empty
// value is a value.
std::optional<std::string> env_text(const char* name);

// The value of `HOME` as text (see env_text).
std::optional<std::string> home_folder();

}  // namespace quillon
