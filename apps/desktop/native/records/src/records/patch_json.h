// The JSON forms of patch actions (the `result_patch` of an op event) and of the values they carry:
// rich parts, span anchors and break kinds. Positions are token seqs, never character offsets.
//
//   {"hide":{"tok_seq":7}}
//   {"insert_break":{"kind":"line","after_tok":7}}
//   {"move_span":{"from_tok":3,"to_tok":5,"to":{"after_tok":12}}}
//   {"replace_span_rich":{"from_tok":1,"to_tok":2,"parts":[{"text":"Hi","blocks":["bold"],"new_para":false,"new_line":false}]}}
//
// Every action has fields, so a bare action name is refused. A rich part always writes "text",
// "new_para" and "new_line", and "blocks" and "link" only when it has them.
#pragma once

#include "events/payloads.h"
#include "records/json_reader.h"
#include "records/json_writer.h"

namespace quillon {

void write_json(JsonWriter& w, BreakKind kind);
void read_json(JsonReader& r, BreakKind& kind);
void write_json(JsonWriter& w, const SpanAnchor& anchor);
void read_json(JsonReader& r, SpanAnchor& anchor);
void write_json(JsonWriter& w, const RichPart& part);
void read_json(JsonReader& r, RichPart& part);
void write_json(JsonWriter& w, const PatchAction& action);
void read_json(JsonReader& r, PatchAction& action);

}  // namespace quillon
