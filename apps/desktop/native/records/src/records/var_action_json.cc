/*
 * Converts variable actions, flow updates and the two flow mode enums to JSON and back. Writing
 * and reading pass the same table and the same field list to the shared helpers, so one edit
 * changes both what is written and what is accepted. The order inside those lists matters as well,
 * because payloads may also arrive as arrays that are read by position.
 */
#include "records/var_action_json.h"

#include "records/call_json.h"
#include "records/flow_forms.h"
#include "records/json_record.h"
#include "records/scope_json.h"
#include "util/overloaded.h"

namespace quillon {
namespace {

using V = VarAction;

// A row holds no C++ type, so its position is its only link to an alternative of the variant. An
// unknown variant error lists the names in this order too.
constexpr VariantForm kActions[] = {
    {"bind", Shape::Struct, "struct variant VarAction::Bind"},
    {"rename", Shape::Struct, "struct variant VarAction::Rename"},
    {"forget", Shape::Struct, "struct variant VarAction::Forget"},
    {"set_value", Shape::Struct, "struct variant VarAction::SetValue"},
    {"append_value", Shape::Struct, "struct variant VarAction::AppendValue"},
    {"open", Shape::Struct, "struct variant VarAction::Open"},
    {"close_region", Shape::Struct, "struct variant VarAction::CloseRegion"},
    {"set_derived", Shape::Struct, "struct variant VarAction::SetDerived"},
};
// Compares only the counts: a new alternative without a row fails to compile, but two swapped rows
// do not.
static_assert(std::size(kActions) == std::variant_size_v<decltype(V::value)>);

constexpr auto kNameContentFields = [](auto& v, auto&& field) {
  field("name", v.name, Presence::Required);
  field("content", v.content, Presence::Required);
};

// Binding with auto& lets one list serve a const action being written and a mutable one being
// read. The calls give the output order and the array order, so ["intro",3,9] fills name, from_tok
// and to_tok.
constexpr auto kActionFields = Overloaded{
    [](Is<V::Bind> auto& v, auto&& field) {
      field("name", v.name, Presence::Required);
      field("from_tok", v.from_tok, Presence::Required);
      field("to_tok", v.to_tok, Presence::Required);
    },
    [](Is<V::Rename> auto& v, auto&& field) {
      field("from", v.from, Presence::Required);
      field("to", v.to, Presence::Required);
    },
    [](Is<V::Forget> auto& v, auto&& field) { field("name", v.name, Presence::Required); },
    [](Is<V::SetValue> auto& v, auto&& field) { kNameContentFields(v, field); },
    [](Is<V::AppendValue> auto& v, auto&& field) { kNameContentFields(v, field); },
    [](Is<V::Open> auto& v, auto&& field) { field("name", v.name, Presence::Required); },
    [](Is<V::CloseRegion> auto& v, auto&& field) { field("name", v.name, Presence::Omitted); },
    [](Is<V::SetDerived> auto& v, auto&& field) {
      field("name", v.name, Presence::Required);
      field("chain", v.chain, Presence::Required);
      // An unset scope is left out of the object but keeps its place in the array form, where
      // program comes fourth.
      field("scope", v.scope, Presence::Omitted);
      field("program", v.program, Presence::Required);
    },
};

using flow_forms::kBreakModes;
using flow_forms::kFlowFields;
using flow_forms::kNumberModes;

}  // namespace

void write_json(JsonWriter& w, const VarAction& action) { write_union(w, kActions, action.value, kActionFields); }
void read_json(JsonReader& r, VarAction& action) { read_union(r, kActions, action.value, kActionFields); }

void write_json(JsonWriter& w, BreakMode mode) { write_unit_enum(w, kBreakModes, mode); }
void read_json(JsonReader& r, BreakMode& mode) { read_unit_enum(r, kBreakModes, mode); }
void write_json(JsonWriter& w, NumberMode mode) { write_unit_enum(w, kNumberModes, mode); }
void read_json(JsonReader& r, NumberMode& mode) { read_unit_enum(r, kNumberModes, mode); }

void write_json(JsonWriter& w, const FlowUpdate& update) { write_record(w, update, kFlowFields); }
void read_json(JsonReader& r, FlowUpdate& update) { read_record(r, "struct FlowUpdate", update, kFlowFields); }

}  // namespace quillon
