// The JSON forms of scope phrases and word selectors, as stored inside session events: a selector is
// the optional "selector" of an op payload, a scope phrase the optional "scope" of a derived variable.
//
//   "entire_session"
//   {"between":{"a":"m1","b":"here"}}            {"between":{"a":"m1","b":{"marker":"m2"}}}
//   {"each":{"unit":"sentence","predicate":{"longer_than":{"n":40,"unit":"words"}},"domain":"d"}}
//   "is_number"                                  {"in_list":{"list":"fillers"}}
//
// A variant without data is its bare tag, and also reads from {"tag":null}; a variant with data reads
// only from the one-key object, its fields as an object or as an array in declaration order.
#pragma once

#include "records/json_reader.h"
#include "records/json_writer.h"
#include "syntax/types.h"

namespace quillon {

void write_json(JsonWriter& w, const ScopePhrase& scope);
void read_json(JsonReader& r, ScopePhrase& scope);
void write_json(JsonWriter& w, const BetweenEnd& end);
void read_json(JsonReader& r, BetweenEnd& end);
void write_json(JsonWriter& w, EachUnit unit);
void read_json(JsonReader& r, EachUnit& unit);
void write_json(JsonWriter& w, const EachPredicate& predicate);
void read_json(JsonReader& r, EachPredicate& predicate);
void write_json(JsonWriter& w, LengthUnit unit);
void read_json(JsonReader& r, LengthUnit& unit);
void write_json(JsonWriter& w, const Selector& selector);
void read_json(JsonReader& r, Selector& selector);

}  // namespace quillon
