// The JSON form of a block or format kind, shared by patch actions, rich parts, `block_open` events
// and outcomes: a kind without payload is its name as a JSON string ("quote"); a heading is an object
// with the single key "heading" whose value is the level ({"heading":2}).
#pragma once

#include <string_view>

#include "records/json_reader.h"
#include "records/json_writer.h"
#include "syntax/types.h"

namespace quillon {

// The kind's JSON name: "quote", "list", "verbatim", "numbered", "check", "code", "heading",
// "divider", "bold", "italic", "strike" (in the kinds' numeric order).
std::string_view block_kind_name(BlockKind::Kind kind);

// Writes the kind's JSON form as the next value of `out`.
void write_block_kind_json(JsonWriter& out, const BlockKind& block);
inline void write_json(JsonWriter& out, const BlockKind& block) { write_block_kind_json(out, block); }

// Reads a kind: its name, or an object with its name as the one key holding the level (a heading)
// or null (any other kind).
void read_json(JsonReader& in, BlockKind& block);

}  // namespace quillon
