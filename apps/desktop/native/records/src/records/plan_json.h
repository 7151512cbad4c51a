// The JSON values of do-card plans: the preview of a program run on a copy of the session engine, the
// list of program lines, and the messages for lines that do not compile.
//
// The preview is an in-memory value whose objects keep their keys sorted, so written out it lists the
// members of every object in byte order of the keys; readers go by key:
//
//   {"changes_nothing":false,"formed_after":"...","formed_before":"...","has_t3":true,"notices":[...],
//    "steps":[{"args":{"count":{"int":3}},"destructive":true,"function":"summarize","line":0,
//              "scope_phrase":"entire session","span":[0,9],"tier":3}]}
//
// A step leaves out "instruction" and "span" when it has none, and "args" when it has no arguments.
#pragma once

#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/plan_preview.h"
#include "util/result.h"

namespace quillon {

class Engine;

nlohmann::json intent_result_to_json(const PlanPreview& preview);

// The texts as a JSON array of strings, in order.
nlohmann::json string_list_to_json(const std::vector<std::string>& texts);

// One step over a program's lines: compiles the lines in order until one fails, and fails for it with
// "line ", the line quoted, ": " and the compiler's error; `lines` is left after that line. Succeeds
// once no remaining line fails (`lines` is then empty). Nothing is run.
Status compile_program_lines(std::span<const std::string>& lines, const Engine& engine);

// Every failing line's message, in program order.
std::vector<std::string> program_line_errors(std::span<const std::string> lines, const Engine& engine);

}  // namespace quillon
