// The JSON form of template slots: the column slots_json of the templates table, and the slots of the
// templates list sent to the front end.
//
//   [{"name":"intro","heading":"auto","level":2},{"name":"steps","heading":"none","level":2,"block":"numbered"}]
//
// A slot is written as an object with "name", "heading" and "level" always, in that order, then
// "block", "flow" (a flow update, var_action_json.h) and "transform" each only when present.
//
// A stored list is read more leniently, since texts written by hand and by older releases must keep
// reading. Each element may be
//   - an object: any key order, unknown keys skipped, every key optional (name "", heading "none",
//     level 2), null for block, flow or transform meaning absent;
//   - an array: up to six values by position, in the order above, missing trailing values defaulted;
//   - a string: the slot's name, everything else defaulted.
// An element that is well-formed JSON but fits none of these (a number, a boolean, null, a value of
// the wrong type, a level above 255, a key given twice, an array of seven) fails the whole read with
// "data did not match any variant of untagged enum SlotDe" and the position where the element's list
// reading stopped: past the element, past the white space after it and past the closing bracket or
// the comma (and the white space after a comma) that follows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "events/session_records.h"
#include "records/json_writer.h"
#include "util/result.h"

namespace quillon {

inline constexpr std::string_view kSlotMismatchMessage = "data did not match any variant of untagged enum SlotDe";

// Appends one slot's object.
void write_template_slot_json(JsonWriter& w, const TemplateSlot& slot);
// Appends the compact array of the slots, in list order.
void write_template_slots_json(JsonWriter& w, const std::vector<TemplateSlot>& slots);
std::string template_slots_to_json_text(const std::vector<TemplateSlot>& slots);

// One slot of a front-end command's parsed argument, read more strictly than a stored list: an object
// (keys as above, any order, unknown keys skipped, null for block, flow or transform meaning absent) or
// an array of at most six values by position. A bare string, another JSON type, a level that is not
// an integer from 0 to 255 or an array of seven fails with the value reader's text
// (json_value_reader.h), e.g. "invalid value: integer `256`, expected u8".
void read_json_value(const nlohmann::json& value, TemplateSlot& slot);

// The slots of a whole stored text: one JSON array and nothing but white space after it. Errors carry
// their position.
Result<std::vector<TemplateSlot>> parse_template_slots_json(std::string_view text);

}  // namespace quillon
