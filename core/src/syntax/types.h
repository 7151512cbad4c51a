// Records of the parsed command language: the statement a command parses into, its calls and
// argument values, scope phrases, word selectors and the shared block vocabulary.
//
// They are plain values: every text and list is owned, so a copy is a deep copy and two values
// compare equal when all their parts do. Sum types are a struct holding a `std::variant` named
// `value`, its alternatives declared in the struct in the order of the language (so
// `value.index()` follows that order); variants without data are empty structs or enum values.
//
// `debug_text` (also streamed by `operator<<`) is the diagnostic text form: it is what the tests
// and the engine console print. It reads like Rust's `{:?}` output: `Cancel`, `Int(3)`,
// `Control(Undo { count: 2 })`, `Some(LastParagraph)`, `[..]`, `{"key": ..}`, strings quoted
// and escaped. Types that travel inside stored events and macros also give the stored name of
// each variant through `stored_name`.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace quillon {

// The numbered block and format vocabulary shared by the grammar, the patch actions and the marks
// of the formed document. A value is two bytes: the number and the level, which means something
// only for `Heading` (the grammar produces levels 1 to 3) and is zero for every other kind.
struct BlockKind {
  enum Kind : std::uint8_t {
    Quote = 0,
    List = 1,
    Verbatim = 2,
    Numbered = 3,
    Check = 4,
    Code = 5,
    Heading = 6,
    Divider = 7,
    Bold = 8,
    Italic = 9,
    Strike = 10,
  };
  static constexpr std::uint8_t kMaxNumber = Strike;

  Kind kind = Quote;
  std::uint8_t level = 0;

  constexpr BlockKind() = default;
  constexpr BlockKind(Kind k, std::uint8_t heading_level = 0)
      : kind(k), level(k == Heading ? heading_level : 0) {}
  static constexpr BlockKind heading(std::uint8_t level) { return BlockKind(Heading, level); }

  constexpr std::uint8_t number() const { return kind; }
  // The kind's bit in the masks the fold keeps over block numbers.
  constexpr std::uint32_t bit() const { return std::uint32_t{1} << kind; }
  // The kind numbered `number` (level kept only for a heading); none past `kMaxNumber`.
  static constexpr std::optional<BlockKind> from_number(std::uint8_t number,
                                                        std::uint8_t level = 0) {
    if (number > kMaxNumber) return std::nullopt;
    return BlockKind(static_cast<Kind>(number), level);
  }

  // The level takes part only for headings.
  friend constexpr bool operator==(const BlockKind& a, const BlockKind& b) {
    return a.kind == b.kind && (a.kind != Heading || a.level == b.level);
  }
};

// A block-scoped flow mode: paragraph breaks only where spoken, literal mode, numbers as digits.
enum class FlowKind : std::uint8_t { Manual, Literal, Digits };

// Undo, redo, scratch, confirm or cancel.
struct ControlKind {
  struct Cancel {
    bool operator==(const Cancel&) const = default;
  };
  struct Undo {
    std::uint32_t count = 0;  // the spoken repeat count
    bool operator==(const Undo&) const = default;
  };
  struct Redo {
    bool operator==(const Redo&) const = default;
  };
  struct Scratch {
    std::uint32_t count = 0;  // the spoken count
    bool operator==(const Scratch&) const = default;
  };
  struct Confirm {
    bool operator==(const Confirm&) const = default;
  };

  std::variant<Cancel, Undo, Redo, Scratch, Confirm> value;
  bool operator==(const ControlKind&) const = default;
};

// Opens or closes a block, a block-scoped flow mode or a region.
struct BlockCommand {
  struct Open {
    BlockKind block;
    bool operator==(const Open&) const = default;
  };
  struct Close {
    bool all = false;  // every open block closes
    bool operator==(const Close&) const = default;
  };
  struct CloseVerbatim {
    bool operator==(const CloseVerbatim&) const = default;
  };
  struct CloseCode {
    bool operator==(const CloseCode&) const = default;
  };
  struct OpenFlow {
    FlowKind kind = FlowKind::Manual;
    bool operator==(const OpenFlow&) const = default;
  };
  struct CloseRegion {
    std::optional<std::string> name;  // none: the most recently opened region
    bool operator==(const CloseRegion&) const = default;
  };

  std::variant<Open, Close, CloseVerbatim, CloseCode, OpenFlow, CloseRegion> value;
  bool operator==(const BlockCommand&) const = default;
};

// Why a command that tried to define a macro was refused. Every kind carries the macro name,
// normalised.
struct ParseError {
  enum class Kind : std::uint8_t { MacroNameReserved, MacroNameCollision, MacroRecursion };

  Kind kind = Kind::MacroNameReserved;
  std::string name;
  bool operator==(const ParseError&) const = default;
};

// The value of one argument of a call.
struct ArgValue {
  struct Phrase {
    std::string text;
    bool operator==(const Phrase&) const = default;
  };
  struct Word {
    std::string text;
    bool operator==(const Word&) const = default;
  };
  struct Enum {
    std::string text;  // one of the argument's declared values
    bool operator==(const Enum&) const = default;
  };
  struct Int {
    std::int64_t value = 0;
    bool operator==(const Int&) const = default;
  };

  std::variant<Phrase, Word, Enum, Int> value;
  bool operator==(const ArgValue&) const = default;
};

// Arguments by name; iteration is in name order whatever the insertion order.
using ArgMap = std::map<std::string, ArgValue>;

// One call: a registry function by its canonical name, or a user macro.
struct Call {
  std::string func;
  ArgMap args;  // an unspoken optional argument is absent
  bool operator==(const Call&) const = default;
};

enum class LengthUnit : std::uint8_t { Words, Sentences };

enum class EachUnit : std::uint8_t { Sentence, Paragraph, Section };

// The filter of an `Each` scope.
struct EachPredicate {
  struct LongerThan {
    std::size_t n = 0;
    LengthUnit unit = LengthUnit::Words;
    bool operator==(const LongerThan&) const = default;
  };
  struct ShorterThan {
    std::size_t n = 0;
    LengthUnit unit = LengthUnit::Words;
    bool operator==(const ShorterThan&) const = default;
  };
  struct Containing {
    std::string term;
    bool operator==(const Containing&) const = default;
  };

  std::variant<LongerThan, ShorterThan, Containing> value;
  bool operator==(const EachPredicate&) const = default;
};

// The far end of a `Between` scope: a marker, or the end of the document.
struct BetweenEnd {
  struct Marker {
    std::string name;
    bool operator==(const Marker&) const = default;
  };
  struct Here {
    bool operator==(const Here&) const = default;
  };

  std::variant<Marker, Here> value;
  bool operator==(const BetweenEnd&) const = default;
};

// The stretch of the document a command acts on, before it is resolved to tokens.
struct ScopePhrase {
  struct LastSentence {
    bool operator==(const LastSentence&) const = default;
  };
  struct LastParagraph {
    bool operator==(const LastParagraph&) const = default;
  };
  struct SinceMarker {
    std::string name;
    bool operator==(const SinceMarker&) const = default;
  };
  struct SinceLastCommand {
    bool operator==(const SinceLastCommand&) const = default;
  };
  struct EverythingBeforeThis {
    bool operator==(const EverythingBeforeThis&) const = default;
  };
  struct EntireSession {
    bool operator==(const EntireSession&) const = default;
  };
  struct Between {
    std::string a;  // a marker, or a variable bound to a range
    BetweenEnd b;
    bool operator==(const Between&) const = default;
  };
  struct Variable {
    std::string name;
    bool operator==(const Variable&) const = default;
  };
  struct Each {
    EachUnit unit = EachUnit::Sentence;
    std::optional<EachPredicate> predicate;
    std::optional<std::string> domain;  // a variable whose range limits the units
    bool operator==(const Each&) const = default;
  };

  std::variant<LastSentence, LastParagraph, SinceMarker, SinceLastCommand, EverythingBeforeThis,
               EntireSession, Between, Variable, Each>
      value;
  bool operator==(const ScopePhrase&) const = default;
};

// Which words of the scope a call acts on.
struct Selector {
  struct StartsWith {
    std::string term;
    bool operator==(const StartsWith&) const = default;
  };
  struct EndsWith {
    std::string term;
    bool operator==(const EndsWith&) const = default;
  };
  struct Contains {
    std::string term;
    bool operator==(const Contains&) const = default;
  };
  struct IsCapitalized {
    bool operator==(const IsCapitalized&) const = default;
  };
  struct IsNumber {
    bool operator==(const IsNumber&) const = default;
  };
  struct InList {
    std::string list;  // the name of an engine word list, such as `fillers`
    bool operator==(const InList&) const = default;
  };

  std::variant<StartsWith, EndsWith, Contains, IsCapitalized, IsNumber, InList> value;
  bool operator==(const Selector&) const = default;
};

// A chain of calls in spoken order, with an optional scope (else the functions' default scopes
// apply) and an optional selector (else every word of the scope is acted on).
struct Invocation {
  std::vector<Call> chain;
  std::optional<ScopePhrase> scope;
  std::optional<Selector> selector;
  bool operator==(const Invocation&) const = default;
};

// One parsed command. `Control`, `Block` and `Invocation` carry their record directly; the
// aliases let every variant be named `Statement::X`.
struct Statement {
  using Control = ControlKind;
  struct Define {
    std::string name;
    std::vector<Call> chain;
    bool operator==(const Define&) const = default;
  };
  struct DefineThat {
    std::string name;
    bool operator==(const DefineThat&) const = default;
  };
  using Block = BlockCommand;
  struct Intent {
    std::string text;  // may be empty
    bool operator==(const Intent&) const = default;
  };
  struct SaveVar {
    ScopePhrase scope;
    std::string name;
    bool operator==(const SaveVar&) const = default;
  };
  struct AddToVar {
    ScopePhrase scope;
    std::string name;
    bool operator==(const AddToVar&) const = default;
  };
  struct SaveTemplate {
    std::string name;
    bool operator==(const SaveTemplate&) const = default;
  };
  struct SetDerived {
    std::string name;
    std::vector<Call> chain;
    std::optional<ScopePhrase> scope;
    bool operator==(const SetDerived&) const = default;
  };
  using Invocation = quillon::Invocation;

  std::variant<Control, Define, DefineThat, Block, Intent, SaveVar, AddToVar, SaveTemplate,
               SetDerived, Invocation>
      value;
  bool operator==(const Statement&) const = default;
};

// Stored names of the variants ("last_paragraph", "macro_name_reserved", ...).
std::string_view stored_name(ParseError::Kind kind);
std::string_view stored_name(const ParseError& error);
std::string_view stored_name(const ArgValue& value);
std::string_view stored_name(const ScopePhrase& scope);
std::string_view stored_name(const BetweenEnd& end);
std::string_view stored_name(EachUnit unit);
std::string_view stored_name(const EachPredicate& predicate);
std::string_view stored_name(LengthUnit unit);
std::string_view stored_name(const Selector& selector);

std::string debug_text(const BlockKind& kind);
std::string debug_text(FlowKind kind);
std::string debug_text(const ControlKind& kind);
std::string debug_text(const BlockCommand& command);
std::string debug_text(const ParseError& error);
std::string debug_text(const ArgValue& value);
std::string debug_text(const Call& call);
std::string debug_text(LengthUnit unit);
std::string debug_text(EachUnit unit);
std::string debug_text(const EachPredicate& predicate);
std::string debug_text(const BetweenEnd& end);
std::string debug_text(const ScopePhrase& scope);
std::string debug_text(const Selector& selector);
std::string debug_text(const Invocation& invocation);
std::string debug_text(const Statement& statement);

std::ostream& operator<<(std::ostream& os, const BlockKind& kind);
std::ostream& operator<<(std::ostream& os, FlowKind kind);
std::ostream& operator<<(std::ostream& os, const ControlKind& kind);
std::ostream& operator<<(std::ostream& os, const BlockCommand& command);
std::ostream& operator<<(std::ostream& os, const ParseError& error);
std::ostream& operator<<(std::ostream& os, const ArgValue& value);
std::ostream& operator<<(std::ostream& os, const Call& call);
std::ostream& operator<<(std::ostream& os, LengthUnit unit);
std::ostream& operator<<(std::ostream& os, EachUnit unit);
std::ostream& operator<<(std::ostream& os, const EachPredicate& predicate);
std::ostream& operator<<(std::ostream& os, const BetweenEnd& end);
std::ostream& operator<<(std::ostream& os, const ScopePhrase& scope);
std::ostream& operator<<(std::ostream& os, const Selector& selector);
std::ostream& operator<<(std::ostream& os, const Invocation& invocation);
std::ostream& operator<<(std::ostream& os, const Statement& statement);

}  // namespace quillon
