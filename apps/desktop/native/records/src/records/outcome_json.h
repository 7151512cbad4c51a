// The JSON form of outcomes: the contract between the engine's results and the front end, which turns
// each outcome into a notice.
//
// A kind without fields is the bare string of its name ("nothing_to_undo"); a kind with fields is an
// object with the single key of its name whose value is an object of the fields, in the order of the
// kind's declaration ({"jump_to":{"name":"intro","at_tok":4}}). `parse_error` and `resolve` wrap the
// error's own form ({"resolve":"nothing_to_act_on"}, {"resolve":{"unknown_marker":{"name":"a"}}});
// `block_error` holds {"reason":…} with the error a bare string or {"already_open":{"block":…}}.
// The optional region names of the unpin, park and sync requests are null when none was said; the
// tutorial's chapter key is left out when no chapter was named ({"tutorial_requested":{}}).
//
// Two encoders give the one shape: `write_outcome_json` as text (the payload of event `notices` and
// the result of the front-end command `command`), `notices_to_json` as an in-memory value (notices
// nested in a larger value: the pill's batches, intent and plan results). The value keeps its object
// keys sorted, so a multi-field object written from it lists its fields in byte order of the keys;
// readers must not depend on field order.
#pragma once

#include <span>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "engine/outcome.h"
#include "records/json_writer.h"

namespace quillon {

// Writes `outcome` as the next element of the JSON array open in `out`.
void write_outcome_json(JsonWriter& out, const Outcome& outcome);

// The outcomes as one JSON array, in list order; "[]" for none.
std::string outcomes_json(std::span<const Outcome> outcomes);

// `outcome` as a JSON value of the same shape as its text form.
nlohmann::json notices_to_json(const Outcome& outcome);

// Writes `texts` as a JSON array of strings, as the next value of `out`.
void write_json_array(JsonWriter& out, const std::vector<std::string>& texts);

}  // namespace quillon
