/*
 * Maps event payloads to and from JSON with tables: each union has a list of tags and a set of
 * lambdas naming the fields of each alternative, and the same lambdas serve writing and reading.
 * An op, a variable action or a flow update stands as a whole under its tag, while the other
 * payloads list their members there. Flow updates pass through a small wrapper that adds the frame
 * mark. Stored texts can be read strictly, with an error, or leniently, with an inert payload in
 * place of one that does not parse.
 */
#include "records/event_payload_json.h"

#include "records/block_kind_json.h"
#include "records/call_json.h"
#include "records/flow_forms.h"
#include "records/json_record.h"
#include "records/patch_json.h"
#include "records/scope_json.h"
#include "records/var_action_json.h"
#include "util/overloaded.h"

namespace quillon {
namespace {

using E = EventPayload;

constexpr auto kT3Fields = [](auto& meta, auto&& field) {
  field("provider", meta.provider, Presence::Required);
  field("request_id", meta.request_id, Presence::Required);
  field("diff", meta.diff, Presence::Omitted);
};

// Function, scope_phrase and tier must be present, so a stored op that lacks one does not parse
// and event_payload_from_stored turns it into the inert payload.
constexpr auto kOpFields = [](auto& op, auto&& field) {
  field("function", op.function, Presence::Required);
  field("args", op.args, Presence::Omitted);
  field("chain_id", op.chain_id, Presence::Omitted);
  field("plan_id", op.plan_id, Presence::Omitted);
  field("scope_phrase", op.scope_phrase, Presence::Required);
  field("selector", op.selector, Presence::Omitted);
  field("tier", op.tier, Presence::Required);
  field("result_patch", op.result_patch, Presence::Default);
  field("t3", op.t3, Presence::Omitted);
};

// Keep the order of the variant's alternatives: the assertion below compares only the counts, so
// two swapped rows would compile and give each mark the other's tag.
constexpr VariantForm kFrameMarks[] = {
    {"open", Shape::Struct, "struct variant FlowFrameMark::Open"},
    {"close", Shape::Struct, "struct variant FlowFrameMark::Close"},
};
static_assert(std::size(kFrameMarks) == std::variant_size_v<decltype(FlowFrameMark::value)>);

constexpr auto kFrameMarkFields = Overloaded{
    [](Is<FlowFrameMark::Open> auto& v, auto&& field) { flow_forms::kFlowFields(v, field); },
    [](Is<FlowFrameMark::Close> auto& v, auto&& field) { field("opened_by", v.opened_by, Presence::Required); },
};

// A flow event's update: the modes as every flow update writes them, then the frame mark. The mark
// is an optional key that older readers skip and older rows leave out, and it stays out of the flow
// of a template slot, which opens no frame.
constexpr auto kFlowEventFields = [](auto& update, auto&& field) {
  flow_forms::kFlowFields(update, field);
  field("frame", update.frame, Presence::Omitted);
};

// Gives the event's form of a flow update a type of its own, so that the overloads below are
// chosen for it and the frame mark is included. It holds only a reference: reading through it
// fills the original update, which must outlive it.
template <class U>
struct FlowEventForm {
  U& update;
};

// Takes the const form and the reader the mutable one, matching the two types that kPayloadFields
// can build.
void write_json(JsonWriter& w, const FlowEventForm<const FlowUpdate>& form) {
  write_record(w, form.update, kFlowEventFields);
}
void read_json(JsonReader& r, FlowEventForm<FlowUpdate>& form) {
  read_record(r, "struct FlowUpdate", form.update, kFlowEventFields);
}

// A row's position is the index of its alternative in the payload variant. A new payload needs a
// row here at that position and a lambda in kPayloadFields.
constexpr VariantForm kPayloads[] = {
    {"op", Shape::Newtype},
    {"marker", Shape::Struct, "struct variant EventPayload::Marker"},
    {"block_open", Shape::Struct, "struct variant EventPayload::BlockOpen"},
    {"block_close", Shape::Struct, "struct variant EventPayload::BlockClose"},
    {"scratch", Shape::Struct, "struct variant EventPayload::Scratch"},
    {"variable", Shape::Newtype},
    {"flow", Shape::Newtype},
    {"undo", Shape::Struct, "struct variant EventPayload::Undo"},
    {"redo", Shape::Struct, "struct variant EventPayload::Redo"},
    {"confirm", Shape::Struct, "struct variant EventPayload::Confirm"},
};
static_assert(std::size(kPayloads) == std::variant_size_v<decltype(E::value)>);

// The lambdas take their argument as auto&, so one set works on const values when writing and on
// mutable ones when reading. Undo and redo have the same member, and only the tag tells them
// apart.
constexpr auto kPayloadFields = Overloaded{
    [](Is<OpPayload> auto& v, auto&& field) { field("", v, Presence::Required); },
    [](Is<E::Marker> auto& v, auto&& field) {
      field("name", v.name, Presence::Required);
      field("at_tok", v.at_tok, Presence::Required);
    },
    [](Is<E::BlockOpen> auto& v, auto&& field) {
      field("block", v.block, Presence::Required);
      field("id", v.id, Presence::Required);
    },
    [](Is<E::BlockClose> auto& v, auto&& field) { field("block_id", v.block_id, Presence::Required); },
    [](Is<E::Scratch> auto& v, auto&& field) { field("utterances", v.utterances, Presence::Required); },
    [](Is<VarAction> auto& v, auto&& field) { field("", v, Presence::Required); },
    [](Is<FlowUpdate> auto& v, auto&& field) {
      // decltype keeps the const of v, which selects the writing or the reading form. The wrapper
      // is a named local because the reader takes it by non-const reference, and it is gone once
      // this call returns.
      FlowEventForm<std::remove_reference_t<decltype(v)>> form{v};
      field("", form, Presence::Required);
    },
    [](Is<E::Undo> auto& v, auto&& field) { field("target_event_seqs", v.target_event_seqs, Presence::Required); },
    [](Is<E::Redo> auto& v, auto&& field) { field("target_event_seqs", v.target_event_seqs, Presence::Required); },
    [](Is<E::Confirm> auto& v, auto&& field) { field("target_event_seq", v.target_event_seq, Presence::Required); },
};

}  // namespace

void write_json(JsonWriter& w, const FlowFrameMark& mark) { write_union(w, kFrameMarks, mark.value, kFrameMarkFields); }
void read_json(JsonReader& r, FlowFrameMark& mark) { read_union(r, kFrameMarks, mark.value, kFrameMarkFields); }

void write_json(JsonWriter& w, const T3Meta& meta) { write_record(w, meta, kT3Fields); }
void read_json(JsonReader& r, T3Meta& meta) { read_record(r, "struct T3Meta", meta, kT3Fields); }

void write_json(JsonWriter& w, const OpPayload& op) { write_record(w, op, kOpFields); }
void read_json(JsonReader& r, OpPayload& op) { read_record(r, "struct OpPayload", op, kOpFields); }

void write_json(JsonWriter& w, const EventPayload& payload) { write_union(w, kPayloads, payload.value, kPayloadFields); }
void read_json(JsonReader& r, EventPayload& payload) { read_union(r, kPayloads, payload.value, kPayloadFields); }

std::string write_event_payload_json(const EventPayload& payload) { return json_text(payload); }

Result<EventPayload> parse_event_payload_json(std::string_view text) { return parse_json_text<EventPayload>(text); }

// A well-formed confirm aimed at the reserved sequence number, so code that handles payloads needs
// no separate case for a missing one.
EventPayload inert_event_payload() { return EventPayload{E::Confirm{kInertTargetSeq}}; }

EventPayload event_payload_from_stored(std::string_view text) {
  // The error text is dropped here, and the result alone does not say that parsing failed. A
  // caller that has to report a bad text should use parse_event_payload_json.
  auto payload = parse_event_payload_json(text);
  return payload ? std::move(payload).value() : inert_event_payload();
}

}  // namespace quillon
