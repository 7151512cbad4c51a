/*
 * Turns the syntax values into two kinds of text: short stored names and a nested diagnostic form.
 * A stored name is a table lookup by enumerator value or by the index of the variant alternative
 * held. The diagnostic form starts in debug_text, which hands one string to the put overloads;
 * these append to it and call each other for nested values, and the stream operators insert the
 * finished string. The tables depend on the order in which the enumerators and alternatives are
 * declared, and the compile-time checks cover only their length and the absence of repeats.
 */
#include "syntax/types.h"

#include <concepts>
#include <iterator>
#include <ostream>
#include <type_traits>
#include <variant>

#include "util/debug_text.h"
#include "util/overloaded.h"

namespace quillon {
namespace {

// ---- Stored and diagnostic names of the variants, by variant index.

constexpr std::string_view kParseErrorStored[] = {"macro_name_reserved", "macro_name_collision",
                                                  "macro_recursion"};
// In the same order as the stored table, since both are read with the same kind; these become the
// record names in diagnostic text.
constexpr std::string_view kParseErrorNames[] = {"MacroNameReserved", "MacroNameCollision",
                                                 "MacroRecursion"};
constexpr std::string_view kArgValueStored[] = {"phrase", "word", "enum", "int"};
// Entry i names alternative i of ScopePhrase::value. Swapping two entries still compiles, because
// length and distinctness are unchanged, but it would exchange the names of two scopes.
constexpr std::string_view kScopeStored[] = {
    "last_sentence", "last_paragraph", "since_marker", "since_last_command",
    "everything_before_this", "entire_session", "between", "variable", "each"};
constexpr std::string_view kBetweenEndStored[] = {"marker", "here"};
constexpr std::string_view kEachUnitStored[] = {"sentence", "paragraph", "section"};
constexpr std::string_view kEachUnitNames[] = {"Sentence", "Paragraph", "Section"};
constexpr std::string_view kPredicateStored[] = {"longer_than", "shorter_than", "containing"};
constexpr std::string_view kLengthUnitStored[] = {"words", "sentences"};
constexpr std::string_view kLengthUnitNames[] = {"Words", "Sentences"};
constexpr std::string_view kSelectorStored[] = {"starts_with", "ends_with", "contains",
                                                "is_capitalized", "is_number", "in_list"};
constexpr std::string_view kFlowKindNames[] = {"Manual", "Literal", "Digits"};
// Indexed by the number in BlockKind::kind. The eleven names fit only while kMaxNumber is 10.
constexpr std::string_view kBlockKindNames[] = {"Quote", "List", "Verbatim", "Numbered",
                                                "Check", "Code", "Heading", "Divider",
                                                "Bold", "Italic", "Strike"};

// Using the result as a table position relies on enumerators that count up from zero without gaps.
template <typename E>
constexpr std::size_t index_of(E e) {
  return static_cast<std::size_t>(e);
}

// Takes the array by reference so that its length N is deduced, and compares each pair once. It
// runs inside static_assert, so a repeated name stops the build.
template <std::size_t N>
constexpr bool all_distinct(const std::string_view (&names)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = i + 1; j < N; ++j) {
      if (names[i] == names[j]) return false;
    }
  }
  return true;
}

// One name per enumerator or variant alternative, and no name twice: a stored name read back must
// give the value it was written from.
template <typename Variant>
constexpr std::size_t alternatives = std::variant_size_v<Variant>;
// For an enum the count is taken from its last enumerator: three names require MacroRecursion to
// be 2. An enumerator added after it must replace it here, or the check will not notice the
// newcomer.
static_assert(std::size(kParseErrorStored) == index_of(ParseError::Kind::MacroRecursion) + 1);
static_assert(std::size(kParseErrorNames) == std::size(kParseErrorStored));
// For a variant the count comes from the type itself, so a new alternative stops the build until
// it has a name.
static_assert(std::size(kArgValueStored) == alternatives<decltype(ArgValue::value)>);
static_assert(std::size(kScopeStored) == alternatives<decltype(ScopePhrase::value)>);
static_assert(std::size(kBetweenEndStored) == alternatives<decltype(BetweenEnd::value)>);
static_assert(std::size(kEachUnitStored) == index_of(EachUnit::Section) + 1);
static_assert(std::size(kEachUnitNames) == std::size(kEachUnitStored));
static_assert(std::size(kPredicateStored) == alternatives<decltype(EachPredicate::value)>);
static_assert(std::size(kLengthUnitStored) == index_of(LengthUnit::Sentences) + 1);
static_assert(std::size(kLengthUnitNames) == std::size(kLengthUnitStored));
static_assert(std::size(kSelectorStored) == alternatives<decltype(Selector::value)>);
static_assert(std::size(kFlowKindNames) == index_of(FlowKind::Digits) + 1);
// kMaxNumber is the highest valid number, not the count, hence the extra one.
static_assert(std::size(kBlockKindNames) == BlockKind::kMaxNumber + 1u);
// Names need to differ only within their own table; a reader has to know which table a stored name
// belongs to.
static_assert(all_distinct(kParseErrorStored) && all_distinct(kParseErrorNames));
static_assert(all_distinct(kArgValueStored) && all_distinct(kScopeStored) && all_distinct(kBetweenEndStored));
static_assert(all_distinct(kEachUnitStored) && all_distinct(kEachUnitNames));
static_assert(all_distinct(kPredicateStored) && all_distinct(kSelectorStored));
static_assert(all_distinct(kLengthUnitStored) && all_distinct(kLengthUnitNames));
static_assert(all_distinct(kFlowKindNames) && all_distinct(kBlockKindNames));

void put_quoted(std::string& o, std::string_view text) { o += debug_quote(text); }

// ---- The writer. Every overload is declared before the templates that call it.

void put(std::string& o, const std::string& s);
// These declarations must stay above the templates. Argument-dependent lookup does not see into an
// unnamed namespace, so a template body finds only the overloads declared before it. For the same
// reason a container template below can hold itself or one defined above it: a vector of optionals
// works, an optional of a vector does not.
void put(std::string& o, const BlockKind& v);
void put(std::string& o, FlowKind v);
void put(std::string& o, const ControlKind& v);
void put(std::string& o, const BlockCommand& v);
void put(std::string& o, const ParseError& v);
void put(std::string& o, const ArgValue& v);
void put(std::string& o, const Call& v);
void put(std::string& o, LengthUnit v);
void put(std::string& o, EachUnit v);
void put(std::string& o, const EachPredicate& v);
void put(std::string& o, const BetweenEnd& v);
void put(std::string& o, const ScopePhrase& v);
void put(std::string& o, const Selector& v);
void put(std::string& o, const Invocation& v);
void put(std::string& o, const Statement& v);

// The constraint keeps enums out, so they reach their own overloads and print as names.
template <std::integral T>
void put(std::string& o, T v) {
  // bool is itself an unsigned integral type, so it has to be tested first or it would print as 1
  // or 0.
  if constexpr (std::is_same_v<T, bool>) {
    o += v ? "true" : "false";
  } else if constexpr (std::is_signed_v<T>) {
    o += std::to_string(static_cast<long long>(v));
  } else {
    // Widening picks one exact std::to_string overload, and makes a byte-sized integer print as
    // digits instead of a character.
    o += std::to_string(static_cast<unsigned long long>(v));
  }
}

// The wrapper keeps an absent value apart from a present one: an optional integer gives None or
// Some(3).
template <typename T>
void put(std::string& o, const std::optional<T>& v) {
  if (!v) {
    o += "None";
    return;
  }
  o += "Some(";
  put(o, *v);
  o += ')';
}

template <typename T>
void put(std::string& o, const std::vector<T>& v) {
  o += '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    // The separator goes before every element but the first, so an empty vector gives [] and two
    // integers give [1, 2].
    if (i > 0) o += ", ";
    put(o, v[i]);
  }
  o += ']';
}

template <typename T>
void put(std::string& o, const std::map<std::string, T>& m) {
  o += '{';
  bool first = true;
  // std::map iterates in key order, so equal maps give equal text whatever the order of insertion.
  // Keys go through the string overload and are quoted like any other string.
  for (const auto& [key, value] : m) {
    if (!first) o += ", ";
    first = false;
    put(o, key);
    o += ": ";
    put(o, value);
  }
  o += '}';
}

// Name(inner)
template <typename T>
void tuple(std::string& o, std::string_view name, const T& inner) {
  o += name;
  o += '(';
  put(o, inner);
  o += ')';
}

// Name { field: value, ... }
class Record {
 public:
  // Meant to be used as an unnamed temporary with the fields chained on it. For Record(o,
  // "Undo").field("count", 2) the constructor writes "Undo {", the field adds " count: 2" and the
  // destructor adds " }". A named Record would hold its closing brace back until the end of its
  // scope.
  Record(std::string& o, std::string_view name) : o_(o) {
    o_ += name;
    o_ += " {";
  }
  // A temporary is destroyed at the end of the full expression, so the brace follows the last
  // chained field.
  ~Record() { o_ += " }"; }
  // A copy would have its own destructor and write a second closing brace.
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  template <typename T>
  Record& field(std::string_view name, const T& value) {
    o_ += first_ ? " " : ", ";
    first_ = false;
    o_ += name;
    o_ += ": ";
    // A nested record writes itself completely, closing brace included, before this call returns,
    // so the outer record's next field follows it correctly.
    put(o_, value);
    return *this;
  }

 private:
  // The caller's string, not a copy: it must outlive the record, and nested writers append to the
  // same one.
  std::string& o_;
  bool first_ = true;
};

void put(std::string& o, const std::string& s) { put_quoted(o, s); }

void put(std::string& o, const BlockKind& v) {
  // A number beyond the table becomes "Unknown" instead of an index past its end. Heading is the
  // one kind that also shows its level, in parentheses.
  std::string_view name = v.kind <= BlockKind::kMaxNumber ? kBlockKindNames[v.kind] : "Unknown";
  if (v.kind == BlockKind::Heading) {
    tuple(o, name, v.level);
  } else {
    o += name;
  }
}

// This and the next two index without a range check, so the value must be a declared enumerator.
void put(std::string& o, FlowKind v) { o += kFlowKindNames[index_of(v)]; }
void put(std::string& o, LengthUnit v) { o += kLengthUnitNames[index_of(v)]; }
void put(std::string& o, EachUnit v) { o += kEachUnitNames[index_of(v)]; }

void put(std::string& o, const ControlKind& v) {
  using K = ControlKind;
  // Overload resolution selects the lambda for the alternative held, and std::visit compiles only
  // if every alternative is handled. Alternatives with nothing to show write a bare name; the two
  // with a count write a record.
  std::visit(Overloaded{
                 [&](const K::Cancel&) { o += "Cancel"; },
                 [&](const K::Undo& x) { Record(o, "Undo").field("count", x.count); },
                 [&](const K::Redo&) { o += "Redo"; },
                 [&](const K::Scratch& x) { Record(o, "Scratch").field("count", x.count); },
                 [&](const K::Confirm&) { o += "Confirm"; },
             },
             v.value);
}

void put(std::string& o, const BlockCommand& v) {
  using B = BlockCommand;
  // The same scheme as for ControlKind: CloseVerbatim and CloseCode are bare names, the other four
  // are records with one field.
  std::visit(Overloaded{
                 [&](const B::Open& x) { Record(o, "Open").field("block", x.block); },
                 [&](const B::Close& x) { Record(o, "Close").field("all", x.all); },
                 [&](const B::CloseVerbatim&) { o += "CloseVerbatim"; },
                 [&](const B::CloseCode&) { o += "CloseCode"; },
                 [&](const B::OpenFlow& x) { Record(o, "OpenFlow").field("kind", x.kind); },
                 [&](const B::CloseRegion& x) { Record(o, "CloseRegion").field("name", x.name); },
             },
             v.value);
}

void put(std::string& o, const ParseError& v) {
  // The kind supplies the record's name and the field is the same for each kind, so a recursion
  // error reads MacroRecursion { name: ... }.
  Record(o, kParseErrorNames[index_of(v.kind)]).field("name", v.name);
}

void put(std::string& o, const ArgValue& v) {
  using A = ArgValue;
  // Three of the alternatives carry text, so the wrapping name is what tells a phrase from a word
  // or an enum with the same content.
  std::visit(Overloaded{
                 [&](const A::Phrase& x) { tuple(o, "Phrase", x.text); },
                 [&](const A::Word& x) { tuple(o, "Word", x.text); },
                 [&](const A::Enum& x) { tuple(o, "Enum", x.text); },
                 [&](const A::Int& x) { tuple(o, "Int", x.value); },
             },
             v.value);
}

void put(std::string& o, const Call& v) {
  Record(o, "Call").field("func", v.func).field("args", v.args);
}

void put(std::string& o, const EachPredicate& v) {
  using P = EachPredicate;
  // The unit is printed from the diagnostic table, not the stored one: five words give LongerThan
  // { n: 5, unit: Words }, with a capital.
  std::visit(Overloaded{
                 [&](const P::LongerThan& x) {
                   Record(o, "LongerThan").field("n", x.n).field("unit", x.unit);
                 },
                 [&](const P::ShorterThan& x) {
                   Record(o, "ShorterThan").field("n", x.n).field("unit", x.unit);
                 },
                 [&](const P::Containing& x) { Record(o, "Containing").field("term", x.term); },
             },
             v.value);
}

void put(std::string& o, const BetweenEnd& v) {
  std::visit(Overloaded{
                 [&](const BetweenEnd::Marker& x) { tuple(o, "Marker", x.name); },
                 [&](const BetweenEnd::Here&) { o += "Here"; },
             },
             v.value);
}

void put(std::string& o, const ScopePhrase& v) {
  using S = ScopePhrase;
  // Names are chosen by type here, so reordering the alternatives leaves this text unchanged,
  // whereas stored_name goes by position and would need its table reordered too.
  std::visit(Overloaded{
                 [&](const S::LastSentence&) { o += "LastSentence"; },
                 [&](const S::LastParagraph&) { o += "LastParagraph"; },
                 [&](const S::SinceMarker& x) { Record(o, "SinceMarker").field("name", x.name); },
                 [&](const S::SinceLastCommand&) { o += "SinceLastCommand"; },
                 [&](const S::EverythingBeforeThis&) { o += "EverythingBeforeThis"; },
                 [&](const S::EntireSession&) { o += "EntireSession"; },
                 [&](const S::Between& x) { Record(o, "Between").field("a", x.a).field("b", x.b); },
                 [&](const S::Variable& x) { Record(o, "Variable").field("name", x.name); },
                 [&](const S::Each& x) {
                   // The three chained calls form one expression, so the brace closes after the
                   // domain.
                   Record(o, "Each")
                       .field("unit", x.unit)
                       .field("predicate", x.predicate)
                       .field("domain", x.domain);
                 },
             },
             v.value);
}

void put(std::string& o, const Selector& v) {
  using S = Selector;
  std::visit(Overloaded{
                 [&](const S::StartsWith& x) { Record(o, "StartsWith").field("term", x.term); },
                 [&](const S::EndsWith& x) { Record(o, "EndsWith").field("term", x.term); },
                 [&](const S::Contains& x) { Record(o, "Contains").field("term", x.term); },
                 [&](const S::IsCapitalized&) { o += "IsCapitalized"; },
                 [&](const S::IsNumber&) { o += "IsNumber"; },
                 [&](const S::InList& x) { Record(o, "InList").field("list", x.list); },
             },
             v.value);
}

void put(std::string& o, const Invocation& v) {
  // All three fields are written unconditionally, so the text keeps the same shape whatever the
  // invocation holds.
  Record(o, "Invocation")
      .field("chain", v.chain)
      .field("scope", v.scope)
      .field("selector", v.selector);
}

void put(std::string& o, const Statement& v) {
  using S = Statement;
  // Control, Block and Invocation hold a value that has its own writer above, so their text is
  // wrapped in the statement's name, as in Control(Undo { count: 2 }). The other alternatives
  // write their fields directly as a record.
  std::visit(Overloaded{
                 [&](const S::Control& x) { tuple(o, "Control", x); },
                 [&](const S::Define& x) {
                   Record(o, "Define").field("name", x.name).field("chain", x.chain);
                 },
                 [&](const S::DefineThat& x) { Record(o, "DefineThat").field("name", x.name); },
                 [&](const S::Block& x) { tuple(o, "Block", x); },
                 [&](const S::Intent& x) { Record(o, "Intent").field("text", x.text); },
                 [&](const S::SaveVar& x) {
                   Record(o, "SaveVar").field("scope", x.scope).field("name", x.name);
                 },
                 [&](const S::AddToVar& x) {
                   Record(o, "AddToVar").field("scope", x.scope).field("name", x.name);
                 },
                 [&](const S::SaveTemplate& x) {
                   Record(o, "SaveTemplate").field("name", x.name);
                 },
                 [&](const S::SetDerived& x) {
                   Record(o, "SetDerived")
                       .field("name", x.name)
                       .field("chain", x.chain)
                       .field("scope", x.scope);
                 },
                 [&](const S::Invocation& x) { tuple(o, "Invocation", x); },
             },
             v.value);
}

// Creates the single string that the whole nested write appends to; the type of the argument
// decides which put starts it.
template <typename T>
std::string to_debug(const T& v) {
  std::string o;
  put(o, v);
  return o;
}

}  // namespace

// The returned view points at a string literal with static lifetime, so callers may keep it
// without keeping the value it was asked about.
std::string_view stored_name(ParseError::Kind kind) { return kParseErrorStored[index_of(kind)]; }
// Only the kind is named; the macro name held in the error is not part of the result.
std::string_view stored_name(const ParseError& error) { return stored_name(error.kind); }
// index() is the position of the alternative held, so one at index 3 gives "int". The variant must
// hold a value: one left valueless by an exception has no valid position.
std::string_view stored_name(const ArgValue& value) { return kArgValueStored[value.value.index()]; }
// Data inside the alternative, such as the marker name of since_marker, is not included.
std::string_view stored_name(const ScopePhrase& scope) { return kScopeStored[scope.value.index()]; }
std::string_view stored_name(const BetweenEnd& end) { return kBetweenEndStored[end.value.index()]; }
std::string_view stored_name(EachUnit unit) { return kEachUnitStored[index_of(unit)]; }
std::string_view stored_name(const EachPredicate& predicate) {
  return kPredicateStored[predicate.value.index()];
}
// Gives the lower-case form, for example "words", where debug_text gives "Words" for the same
// unit.
std::string_view stored_name(LengthUnit unit) { return kLengthUnitStored[index_of(unit)]; }
std::string_view stored_name(const Selector& selector) {
  return kSelectorStored[selector.value.index()];
}

// The put overloads are local to this translation unit, so other code reaches them through the
// debug_text functions, one for each printable type.
std::string debug_text(const BlockKind& kind) { return to_debug(kind); }
std::string debug_text(FlowKind kind) { return to_debug(kind); }
std::string debug_text(const ControlKind& kind) { return to_debug(kind); }
std::string debug_text(const BlockCommand& command) { return to_debug(command); }
std::string debug_text(const ParseError& error) { return to_debug(error); }
std::string debug_text(const ArgValue& value) { return to_debug(value); }
std::string debug_text(const Call& call) { return to_debug(call); }
std::string debug_text(LengthUnit unit) { return to_debug(unit); }
std::string debug_text(EachUnit unit) { return to_debug(unit); }
std::string debug_text(const EachPredicate& predicate) { return to_debug(predicate); }
std::string debug_text(const BetweenEnd& end) { return to_debug(end); }
std::string debug_text(const ScopePhrase& scope) { return to_debug(scope); }
std::string debug_text(const Selector& selector) { return to_debug(selector); }
std::string debug_text(const Invocation& invocation) { return to_debug(invocation); }
std::string debug_text(const Statement& statement) { return to_debug(statement); }

// The text is built in full and inserted as one string, so a field width set on the stream pads
// the whole text and not just its first piece. Being in the namespace of their argument types,
// these operators are found without a using declaration.
std::ostream& operator<<(std::ostream& os, const BlockKind& kind) { return os << debug_text(kind); }
std::ostream& operator<<(std::ostream& os, FlowKind kind) { return os << debug_text(kind); }
std::ostream& operator<<(std::ostream& os, const ControlKind& kind) {
  return os << debug_text(kind);
}
std::ostream& operator<<(std::ostream& os, const BlockCommand& command) {
  return os << debug_text(command);
}
std::ostream& operator<<(std::ostream& os, const ParseError& error) {
  return os << debug_text(error);
}
std::ostream& operator<<(std::ostream& os, const ArgValue& value) {
  return os << debug_text(value);
}
std::ostream& operator<<(std::ostream& os, const Call& call) { return os << debug_text(call); }
std::ostream& operator<<(std::ostream& os, LengthUnit unit) { return os << debug_text(unit); }
std::ostream& operator<<(std::ostream& os, EachUnit unit) { return os << debug_text(unit); }
std::ostream& operator<<(std::ostream& os, const EachPredicate& predicate) {
  return os << debug_text(predicate);
}
std::ostream& operator<<(std::ostream& os, const BetweenEnd& end) { return os << debug_text(end); }
std::ostream& operator<<(std::ostream& os, const ScopePhrase& scope) {
  return os << debug_text(scope);
}
std::ostream& operator<<(std::ostream& os, const Selector& selector) {
  return os << debug_text(selector);
}
std::ostream& operator<<(std::ostream& os, const Invocation& invocation) {
  return os << debug_text(invocation);
}
// Nested parts are already inside the string, so a statement reaches the stream in a single
// insertion and not through the operators of its parts.
std::ostream& operator<<(std::ostream& os, const Statement& statement) {
  return os << debug_text(statement);
}

}  // namespace quillon
