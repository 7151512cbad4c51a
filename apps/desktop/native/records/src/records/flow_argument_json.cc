/*
 * Reads flow modes and flow updates out of JSON values that are already parsed. The
 * read_json_value overloads tie each type to its table in flow_forms, and the public functions
 * reach them through parse_json_value, which turns a refusal into an error result.
 */
#include "records/flow_argument_json.h"

#include "records/flow_forms.h"
#include "records/json_value_reader.h"

namespace quillon {
namespace {

using flow_forms::kBreakModes;
using flow_forms::kFlowFields;
using flow_forms::kNumberModes;

}  // namespace

void read_json_value(const nlohmann::json& value, BreakMode& mode) { read_unit_enum_value(value, kBreakModes, mode); }
void read_json_value(const nlohmann::json& value, NumberMode& mode) { read_unit_enum_value(value, kNumberModes, mode); }
// Field names and their order come from kFlowFields, which the stored-record reader shares, so an
// edit there changes both.
void read_json_value(const nlohmann::json& value, FlowUpdate& update) {
  read_record_value(value, "struct FlowUpdate", update, kFlowFields);
}

Result<std::optional<BreakMode>> break_mode_from_json_value(const nlohmann::json& value) {
  return parse_json_value<std::optional<BreakMode>>(value);
}

Result<std::optional<NumberMode>> number_mode_from_json_value(const nlohmann::json& value) {
  return parse_json_value<std::optional<NumberMode>>(value);
}

Result<FlowUpdate> flow_update_from_json_value(const nlohmann::json& value) { return parse_json_value<FlowUpdate>(value); }

}  // namespace quillon
