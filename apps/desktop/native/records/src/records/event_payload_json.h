// The JSON text of an event's payload: column payload_json of table events. The session save writes
// every event row's payload with `write_event_payload_json`; the session load reads it back with
// `event_payload_from_stored`.
//
//   {"op":{"function":"trim_fillers","scope_phrase":"last paragraph","tier":1,"result_patch":[{"hide":{"tok_seq":7}}]}}
//   {"marker":{"name":"intro","at_tok":12}}      {"block_open":{"block":{"heading":2},"id":"b1"}}
//   {"undo":{"target_event_seqs":[3]}}           {"confirm":{"target_event_seq":4}}
//
// An op writes "function", "scope_phrase", "tier" and "result_patch" always; "args", "chain_id",
// "plan_id", "selector" and "t3" only when it has them. Mind the spellings: undo and redo carry
// "target_event_seqs", confirm "target_event_seq"; block_open names its id "id", block_close "block_id".
//
// A flow event of a block-scoped mode also carries the optional key "frame": the mode its frame will
// restore, or the seq of the flow event that opened the frame it closes. Rows without it open and
// close no frame.
//
//   {"flow":{"literal":true,"frame":{"open":{"literal":false}}}}   {"flow":{"literal":false,"frame":{"close":{"opened_by":3}}}}
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "events/payloads.h"
#include "records/json_reader.h"
#include "records/json_writer.h"
#include "util/result.h"

namespace quillon {

void write_json(JsonWriter& w, const FlowFrameMark& mark);
void read_json(JsonReader& r, FlowFrameMark& mark);
void write_json(JsonWriter& w, const T3Meta& meta);
void read_json(JsonReader& r, T3Meta& meta);
void write_json(JsonWriter& w, const OpPayload& op);
void read_json(JsonReader& r, OpPayload& op);
void write_json(JsonWriter& w, const EventPayload& payload);
void read_json(JsonReader& r, EventPayload& payload);

std::string write_event_payload_json(const EventPayload& payload);
// The payload of a whole column text, or the reader's first error.
Result<EventPayload> parse_event_payload_json(std::string_view text);

// What an unreadable stored payload loads as: a confirmation of a seq no event has, which the fold
// passes over, so the row keeps its place in the event list and later seqs stay as stored.
constexpr std::uint64_t kInertTargetSeq = std::numeric_limits<std::uint64_t>::max();
EventPayload inert_event_payload();

// The stored payload, or the inert payload when the text does not read; the error is not kept.
EventPayload event_payload_from_stored(std::string_view text);

}  // namespace quillon
