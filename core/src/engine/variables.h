// Variables: names for points, regions, values and derived values of the dictated document. Every
// command appends a variable event (or only reports); the fold turns the history into the document's
// variable map.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <cstdint>
#include <span>
#include <utility>

#include "engine/outcome.h"
#include "events/payloads.h"
#include "fold/doc_view.h"
#include "registry/registry.h"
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

// The text of document tokens first..last: one space within a paragraph, a blank line between.
std::string span_text(std::span<const DocToken> tokens, std::size_t first, std::size_t last);

// A built-in value by its spoken name ("today", "the clipboard", ...); nothing when unset or unknown.
std::optional<std::string> builtin_value(const Engine& engine, const std::string& name);

// True for the functions Engine::variable_action carries out: the variable, template and tutorial
// operations, and any other "builtin:var_" or "builtin:template_" operation, which it refuses as
// unknown.
bool is_variable_function(const FunctionSpec& function);

// Where a spoken destination puts text: start, end, or before or after a variable.
Result<SpanAnchor, Outcome> parse_anchor(const DocView& view, std::string_view text, bool default_after);

// The extent of the region `name` (its end the largest value while open).
Result<std::pair<std::uint64_t, std::uint64_t>, Outcome> region_span(const DocView& view, const std::string& name);

}  // namespace quillon
