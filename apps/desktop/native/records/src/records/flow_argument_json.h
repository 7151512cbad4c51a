// Flow modes and flow updates read from a front-end command's parsed argument.
//
//   {"breaks":"spoken","numbers":null}    ["auto", true]    [null, null, {"digits":null}]
//
// An update reads from an object (every key optional, unknown keys skipped) or from an array of at most
// three elements in the order breaks, literal, numbers. A mode reads as its name or as a one-key object
// holding null; JSON null is no mode. The stored form of flow updates is var_action_json.h's.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

#include "events/payloads.h"
#include "util/result.h"

namespace quillon {

void read_json_value(const nlohmann::json& value, BreakMode& mode);
void read_json_value(const nlohmann::json& value, NumberMode& mode);
void read_json_value(const nlohmann::json& value, FlowUpdate& update);

// The optional mode readers: null gives no mode.
Result<std::optional<BreakMode>> break_mode_from_json_value(const nlohmann::json& value);
Result<std::optional<NumberMode>> number_mode_from_json_value(const nlohmann::json& value);

// The flow argument reader.
Result<FlowUpdate> flow_update_from_json_value(const nlohmann::json& value);

}  // namespace quillon
