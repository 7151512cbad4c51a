/*
 * Reads and writes calls and their argument maps as JSON, with the argument kinds driven by a
 * table of tags and a matching set of field lambdas. A call is written by hand but read through
 * its field list; both ways meet in the argument map functions, which also serve callers that need
 * the map alone.
 */
#include "records/call_json.h"

#include "records/json_record.h"
#include "util/overloaded.h"

namespace quillon {
namespace {

// Must follow the order of the variant's alternatives, because a tag's index stands for the
// alternative. The assertion below catches a wrong count but not a wrong order.
constexpr VariantForm kArgValues[] = {
    {"phrase", Shape::Newtype}, {"word", Shape::Newtype}, {"enum", Shape::Newtype}, {"int", Shape::Newtype}};
static_assert(std::size(kArgValues) == std::variant_size_v<decltype(ArgValue::value)>);

constexpr auto kArgValueFields = Overloaded{
    [](Is<ArgValue::Phrase> auto& v, auto&& field) { field("", v.text, Presence::Required); },
    [](Is<ArgValue::Word> auto& v, auto&& field) { field("", v.text, Presence::Required); },
    [](Is<ArgValue::Enum> auto& v, auto&& field) { field("", v.text, Presence::Required); },
    [](Is<ArgValue::Int> auto& v, auto&& field) { field("", v.value, Presence::Required); },
};

// Used for reading only. The order is also that of the array form, [func, args].
constexpr auto kCallFields = [](auto& call, auto&& field) {
  field("func", call.func, Presence::Required);
  field("args", call.args, Presence::Omitted);
};

}  // namespace

void write_json(JsonWriter& w, const ArgValue& value) { write_union(w, kArgValues, value.value, kArgValueFields); }
void read_json(JsonReader& r, ArgValue& value) { read_union(r, kArgValues, value.value, kArgValueFields); }

std::optional<std::size_t> match_arg_value_tag(std::string_view tag) {
  for (std::size_t i = 0; i < std::size(kArgValues); ++i) {
    if (kArgValues[i].tag == tag) return i;
  }
  return std::nullopt;
}

void write_json(JsonWriter& w, const ArgMap& args) {
  w.begin_object();
  for (const auto& [name, value] : args) {
    w.key(name);
    write_json(w, value);
  }
  w.end_object();
}

void write_call_args_json(JsonWriter& w, const ArgMap& args) {
  // Nothing may be written before this test, since a key without a value would break the open
  // object.
  if (args.empty()) return;
  w.key("args");
  write_json(w, args);
}

ArgMap read_call_args_json(JsonReader& r) {
  const int c = r.peek_token();
  // End of input is told apart from a wrong type, so that a cut-off text gets its own message.
  if (c == -1) r.fail_at_next("EOF while parsing a value");
  if (c != '{') r.fail_invalid_type("a map");
  r.open_container();
  ArgMap args;
  bool first = true;
  std::string name;
  while (r.next_key(first, name)) {
    r.read_colon();
    ArgValue value;
    read_json(r, value);
    // Overwrites on a repeated name, where a plain insert would keep the first: "n" given as int 1
    // and then as word "two" ends as the word.
    args.insert_or_assign(name, std::move(value));
  }
  r.close_object();
  return args;
}

void read_json(JsonReader& r, ArgMap& args) { args = read_call_args_json(r); }

void write_json(JsonWriter& w, const Call& call) {
  w.begin_object().key("func").string_value(call.func);
  write_call_args_json(w, call.args);
  w.end_object();
}

void read_json(JsonReader& r, Call& call) { read_record(r, "struct Call", call, kCallFields); }

void write_call_chain_json(JsonWriter& w, const std::vector<Call>& chain) { write_json(w, chain); }

std::string call_chain_to_json_text(const std::vector<Call>& chain) { return json_text(chain); }

Result<std::vector<Call>> parse_call_chain_json(std::string_view text) {
  return parse_json_text<std::vector<Call>>(text);
}

}  // namespace quillon
