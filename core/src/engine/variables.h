// Variables: names for points, regions, values and derived values of the dictated document. Every
// command appends a variable event (or only reports); the fold turns the history into the document's
// variable map.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engine/outcome.h"
#include "util/result.h"

namespace quillon {

class Engine;

// The stored form of a user-given name: each word normalised, empty words dropped, joined with one
// space.
std::string normalize_phrase(std::string_view text);

// The normal form of a new variable name, or variable_name_invalid with the reason.
Result<std::string, Outcome> check_variable_name(const Engine& engine, std::string_view raw);

// What a document variable of this name would hide: "a library entry", "a built-in", or nothing.
std::optional<std::string> shadowed_by(const Engine& engine, const std::string& name);

}  // namespace quillon
