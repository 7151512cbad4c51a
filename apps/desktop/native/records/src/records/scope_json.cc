/*
 * Describes the JSON shape of scope phrases, word selectors and their nested types as data, and
 * leaves the work to the shared union and enum helpers. Each union has a table of tags and a field
 * list that names the members of its alternatives; a plain enum needs just the table. The write
 * and read functions at the end pass the same table and list to the helpers, so both directions
 * follow one description. Nested values, such as the predicate inside an each scope, go through
 * the overloads for their own types.
 */
#include "records/scope_json.h"

#include "records/json_record.h"
#include "util/overloaded.h"

namespace quillon {
namespace {

using S = ScopePhrase;

// A row is tied to its alternative in the variant by position alone, so the two orders must match.
// The third entry is the wording used in type and length errors, as in "expected struct variant
// ScopePhrase::SinceMarker with 1 element".
constexpr VariantForm kScopes[] = {
    {"last_sentence"},
    {"last_paragraph"},
    {"since_marker", Shape::Struct, "struct variant ScopePhrase::SinceMarker"},
    {"since_last_command"},
    {"everything_before_this"},
    {"entire_session"},
    {"between", Shape::Struct, "struct variant ScopePhrase::Between"},
    {"variable", Shape::Struct, "struct variant ScopePhrase::Variable"},
    {"each", Shape::Struct, "struct variant ScopePhrase::Each"},
};
// Stops the build when an alternative is added without a row, or the reverse. It compares counts,
// so swapping two rows would still compile and give the wrong tags.
static_assert(std::size(kScopes) == std::variant_size_v<decltype(S::value)>);

// Alternatives without data, such as last_sentence, have no entry because there is nothing to
// list. The order of the field calls is also the order of the array form and of the written keys,
// so moving a call changes the stored format.
constexpr auto kScopeFields = Overloaded{
    [](Is<S::SinceMarker> auto& v, auto&& field) { field("name", v.name, Presence::Required); },
    [](Is<S::Between> auto& v, auto&& field) {
      field("a", v.a, Presence::Required);
      field("b", v.b, Presence::Required);
    },
    [](Is<S::Variable> auto& v, auto&& field) { field("name", v.name, Presence::Required); },
    [](Is<S::Each> auto& v, auto&& field) {
      field("unit", v.unit, Presence::Required);
      // An empty predicate or domain is not written, and on reading it may be absent, null or cut
      // off the end of the array: ["paragraph"] is a complete each scope.
      field("predicate", v.predicate, Presence::Omitted);
      field("domain", v.domain, Presence::Omitted);
    },
};

constexpr VariantForm kBetweenEnds[] = {{"marker", Shape::Newtype}, {"here"}};
static_assert(std::size(kBetweenEnds) == std::variant_size_v<decltype(BetweenEnd::value)>);

constexpr auto kBetweenEndFields = Overloaded{
    [](Is<BetweenEnd::Marker> auto& v, auto&& field) { field("", v.name, Presence::Required); },
};

// Rows follow the order of the enumerators, so a new enumerator needs its row in the same place.
constexpr VariantForm kEachUnits[] = {{"sentence"}, {"paragraph"}, {"section"}};
constexpr VariantForm kLengthUnits[] = {{"words"}, {"sentences"}};

constexpr VariantForm kPredicates[] = {
    {"longer_than", Shape::Struct, "struct variant EachPredicate::LongerThan"},
    {"shorter_than", Shape::Struct, "struct variant EachPredicate::ShorterThan"},
    {"containing", Shape::Struct, "struct variant EachPredicate::Containing"},
};
static_assert(std::size(kPredicates) == std::variant_size_v<decltype(EachPredicate::value)>);

// Both length predicates have the same two members, so they share one list; as an array it reads
// [3,"words"], the number first.
constexpr auto kLengthFields = [](auto& v, auto&& field) {
  field("n", v.n, Presence::Required);
  field("unit", v.unit, Presence::Required);
};

constexpr auto kPredicateFields = Overloaded{
    [](Is<EachPredicate::LongerThan> auto& v, auto&& field) { kLengthFields(v, field); },
    [](Is<EachPredicate::ShorterThan> auto& v, auto&& field) { kLengthFields(v, field); },
    [](Is<EachPredicate::Containing> auto& v, auto&& field) { field("term", v.term, Presence::Required); },
};

constexpr VariantForm kSelectors[] = {
    {"starts_with", Shape::Struct, "struct variant Selector::StartsWith"},
    {"ends_with", Shape::Struct, "struct variant Selector::EndsWith"},
    {"contains", Shape::Struct, "struct variant Selector::Contains"},
    {"is_capitalized"},
    {"is_number"},
    {"in_list", Shape::Struct, "struct variant Selector::InList"},
};
// Counts rows against alternatives as above; the order still has to be kept by hand.
static_assert(std::size(kSelectors) == std::variant_size_v<decltype(Selector::value)>);

constexpr auto kSelectorFields = Overloaded{
    [](Is<Selector::StartsWith> auto& v, auto&& field) { field("term", v.term, Presence::Required); },
    [](Is<Selector::EndsWith> auto& v, auto&& field) { field("term", v.term, Presence::Required); },
    [](Is<Selector::Contains> auto& v, auto&& field) { field("term", v.term, Presence::Required); },
    [](Is<Selector::InList> auto& v, auto&& field) { field("list", v.list, Presence::Required); },
};

}  // namespace

// Between and Each contain values of the types handled below; the header declares those overloads,
// so the order of the definitions here is free.
void write_json(JsonWriter& w, const ScopePhrase& scope) { write_union(w, kScopes, scope.value, kScopeFields); }
void read_json(JsonReader& r, ScopePhrase& scope) { read_union(r, kScopes, scope.value, kScopeFields); }

void write_json(JsonWriter& w, const BetweenEnd& end) { write_union(w, kBetweenEnds, end.value, kBetweenEndFields); }
void read_json(JsonReader& r, BetweenEnd& end) { read_union(r, kBetweenEnds, end.value, kBetweenEndFields); }

void write_json(JsonWriter& w, EachUnit unit) { write_unit_enum(w, kEachUnits, unit); }
void read_json(JsonReader& r, EachUnit& unit) { read_unit_enum(r, kEachUnits, unit); }

void write_json(JsonWriter& w, const EachPredicate& predicate) {
  write_union(w, kPredicates, predicate.value, kPredicateFields);
}
void read_json(JsonReader& r, EachPredicate& predicate) {
  read_union(r, kPredicates, predicate.value, kPredicateFields);
}

// Reached through the unit member of the two length predicates, while an each scope's own unit
// uses the EachUnit overload; the two sets of names do not mix.
void write_json(JsonWriter& w, LengthUnit unit) { write_unit_enum(w, kLengthUnits, unit); }
void read_json(JsonReader& r, LengthUnit& unit) { read_unit_enum(r, kLengthUnits, unit); }

void write_json(JsonWriter& w, const Selector& selector) {
  write_union(w, kSelectors, selector.value, kSelectorFields);
}
void read_json(JsonReader& r, Selector& selector) { read_union(r, kSelectors, selector.value, kSelectorFields); }

}  // namespace quillon
