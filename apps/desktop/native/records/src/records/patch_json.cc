/*
 * Maps patch actions and the types inside them to JSON in both directions. Tables give the names
 * of the variants, and field lists call a given function once per field with its name, its member
 * and whether it must be present. The write and read functions at the end pass the same table and
 * list to shared helpers, so each name is stated once. Changing an entry therefore changes both
 * what is written and what can be read back.
 */
#include "records/patch_json.h"

#include "records/block_kind_json.h"
#include "records/json_record.h"
#include "util/overloaded.h"

namespace quillon {
namespace {

using P = PatchAction;

// A row holds no enumerator, so its position is the only link to BreakKind and must follow the
// enum's order.
constexpr VariantForm kBreakKinds[] = {{"para"}, {"line"}};

constexpr VariantForm kAnchors[] = {{"start"}, {"end"}, {"after_tok", Shape::Newtype}, {"before_tok", Shape::Newtype}};
static_assert(std::size(kAnchors) == std::variant_size_v<decltype(SpanAnchor::value)>);

// The start and end anchors have no fields and so no entry here. auto& binds to a const anchor
// when writing and to a mutable one when reading.
constexpr auto kAnchorFields = Overloaded{
    [](Is<SpanAnchor::AfterTok> auto& v, auto&& field) { field("", v.tok, Presence::Required); },
    [](Is<SpanAnchor::BeforeTok> auto& v, auto&& field) { field("", v.tok, Presence::Required); },
};

constexpr auto kRichPartFields = [](auto& part, auto&& field) {
  field("text", part.text, Presence::Required);
  field("blocks", part.blocks, Presence::Omitted);
  field("link", part.link, Presence::Omitted);
  field("new_para", part.new_para, Presence::Default);
  field("new_line", part.new_line, Presence::Default);
};

constexpr VariantForm kActions[] = {
    {"hide", Shape::Struct, "struct variant PatchAction::Hide"},
    {"replace", Shape::Struct, "struct variant PatchAction::Replace"},
    {"insert_break", Shape::Struct, "struct variant PatchAction::InsertBreak"},
    {"wrap", Shape::Struct, "struct variant PatchAction::Wrap"},
    {"replace_span", Shape::Struct, "struct variant PatchAction::ReplaceSpan"},
    {"replace_span_rich", Shape::Struct, "struct variant PatchAction::ReplaceSpanRich"},
    {"move_span", Shape::Struct, "struct variant PatchAction::MoveSpan"},
    {"insert_text", Shape::Struct, "struct variant PatchAction::InsertText"},
    {"set_link", Shape::Struct, "struct variant PatchAction::SetLink"},
    {"divider", Shape::Struct, "struct variant PatchAction::Divider"},
    {"unwrap", Shape::Struct, "struct variant PatchAction::Unwrap"},
    {"clear_format", Shape::Struct, "struct variant PatchAction::ClearFormat"},
};
// Catches an alternative added without a row, but two rows in the wrong order would still pass, so
// keep the table in the variant's order.
static_assert(std::size(kActions) == std::variant_size_v<decltype(P::value)>);

constexpr auto kSpanFields = [](auto& v, auto&& field) {
  field("from_tok", v.from_tok, Presence::Required);
  field("to_tok", v.to_tok, Presence::Required);
};

// Wrap and Unwrap share this list: block first, then from_tok and to_tok.
constexpr auto kBlockSpanFields = [](auto& v, auto&& field) {
  field("block", v.block, Presence::Required);
  kSpanFields(v, field);
};

// The Is constraint ties each lambda to its own alternative; without it every generic lambda would
// accept all of them and the call would be ambiguous.
constexpr auto kActionFields = Overloaded{
    [](Is<P::Hide> auto& v, auto&& field) { field("tok_seq", v.tok_seq, Presence::Required); },
    [](Is<P::Replace> auto& v, auto&& field) {
      field("tok_seq", v.tok_seq, Presence::Required);
      field("text", v.text, Presence::Required);
    },
    [](Is<P::InsertBreak> auto& v, auto&& field) {
      field("kind", v.kind, Presence::Required);
      field("after_tok", v.after_tok, Presence::Required);
    },
    [](Is<P::Wrap> auto& v, auto&& field) { kBlockSpanFields(v, field); },
    [](Is<P::ReplaceSpan> auto& v, auto&& field) {
      // The function is passed on as an lvalue, not forwarded, because it is called again for
      // text.
      kSpanFields(v, field);
      field("text", v.text, Presence::Required);
    },
    [](Is<P::ReplaceSpanRich> auto& v, auto&& field) {
      kSpanFields(v, field);
      field("parts", v.parts, Presence::Required);
    },
    [](Is<P::MoveSpan> auto& v, auto&& field) {
      kSpanFields(v, field);
      field("to", v.to, Presence::Required);
    },
    [](Is<P::InsertText> auto& v, auto&& field) {
      field("text", v.text, Presence::Required);
      field("at", v.at, Presence::Required);
    },
    [](Is<P::SetLink> auto& v, auto&& field) {
      kSpanFields(v, field);
      field("url", v.url, Presence::Required);
    },
    [](Is<P::Divider> auto& v, auto&& field) { field("after_tok", v.after_tok, Presence::Required); },
    [](Is<P::Unwrap> auto& v, auto&& field) { kBlockSpanFields(v, field); },
    [](Is<P::ClearFormat> auto& v, auto&& field) { kSpanFields(v, field); },
};

}  // namespace

void write_json(JsonWriter& w, BreakKind kind) { write_unit_enum(w, kBreakKinds, kind); }
void read_json(JsonReader& r, BreakKind& kind) { read_unit_enum(r, kBreakKinds, kind); }

void write_json(JsonWriter& w, const SpanAnchor& anchor) { write_union(w, kAnchors, anchor.value, kAnchorFields); }
void read_json(JsonReader& r, SpanAnchor& anchor) { read_union(r, kAnchors, anchor.value, kAnchorFields); }

void write_json(JsonWriter& w, const RichPart& part) { write_record(w, part, kRichPartFields); }
// Reading also takes the type's name as text, which the write call does not need.
void read_json(JsonReader& r, RichPart& part) { read_record(r, "struct RichPart", part, kRichPartFields); }

void write_json(JsonWriter& w, const PatchAction& action) { write_union(w, kActions, action.value, kActionFields); }
void read_json(JsonReader& r, PatchAction& action) { read_union(r, kActions, action.value, kActionFields); }

}  // namespace quillon
