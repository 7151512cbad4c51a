// The JSON form of call chains: a macro's chain (column chain_json of the macros table), the chain of a
// derived variable and, for the argument map alone, the arguments of an op event.
//
//   [{"func":"trim_fillers"},{"func":"summarize","args":{"count":{"int":3}}}]
//
// A call is an object with "func" and, only when there are arguments, "args": a map from argument
// name to value in ascending byte order of the names. A value is an object with one key naming its
// kind: {"phrase":"..."}, {"word":"..."}, {"enum":"..."} or {"int":-5}. A call also reads from the array
// form [func] or [func, args]. An argument name given twice in one map is no error: the later value
// replaces the earlier.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records/json_reader.h"
#include "records/json_writer.h"
#include "syntax/types.h"
#include "util/result.h"

namespace quillon {

void write_json(JsonWriter& w, const ArgValue& value);
void read_json(JsonReader& r, ArgValue& value);
void write_json(JsonWriter& w, const ArgMap& args);
void read_json(JsonReader& r, ArgMap& args);
void write_json(JsonWriter& w, const Call& call);
void read_json(JsonReader& r, Call& call);

// The index of an argument value kind in the order phrase, word, enum, int; none for another tag.
std::optional<std::size_t> match_arg_value_tag(std::string_view tag);

// The member "args" with the map, as the next member of the object open in `w`; nothing for an empty
// map.
void write_call_args_json(JsonWriter& w, const ArgMap& args);
ArgMap read_call_args_json(JsonReader& r);

void write_call_chain_json(JsonWriter& w, const std::vector<Call>& chain);
std::string call_chain_to_json_text(const std::vector<Call>& chain);
// A call chain from a whole stored text.
Result<std::vector<Call>> parse_call_chain_json(std::string_view text);

}  // namespace quillon
