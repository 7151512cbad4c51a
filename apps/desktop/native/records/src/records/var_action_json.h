// The JSON forms of the payloads of variable and flow events. A flow update is also the "flow" of a
// template slot.
//
//   {"bind":{"name":"intro","from_tok":3,"to_tok":9}}
//   {"close_region":{}}                          (no name given)
//   {"set_derived":{"name":"v","chain":[{"func":"polish"}],"program":"polish"}}   (no scope)
//   {"breaks":"spoken","literal":true,"numbers":"digits"}    {"numbers":"digits"}    {}
//
// Every variable action is a one-key object, also close_region; a flow update writes only the modes
// it sets, in the order breaks, literal, numbers.
#pragma once

#include "events/payloads.h"
#include "records/json_reader.h"
#include "records/json_writer.h"

namespace quillon {

void write_json(JsonWriter& w, const VarAction& action);
void read_json(JsonReader& r, VarAction& action);
void write_json(JsonWriter& w, BreakMode mode);
void read_json(JsonReader& r, BreakMode& mode);
void write_json(JsonWriter& w, NumberMode mode);
void read_json(JsonReader& r, NumberMode& mode);
void write_json(JsonWriter& w, const FlowUpdate& update);
void read_json(JsonReader& r, FlowUpdate& update);

}  // namespace quillon
