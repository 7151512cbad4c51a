// The content of events: what a command did, in terms the fold can replay. An op carries the call and
// its result as patch actions, the document edits stated in token positions (never character
// offsets). Plain value records: copying is a deep copy.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "syntax/types.h"

namespace quillon {

enum class BreakMode : std::uint8_t { Auto, Spoken };
enum class NumberMode : std::uint8_t { Spoken, Digits };
enum class BreakKind : std::uint8_t { Para, Line };

// The part a flow event plays in a block-scoped flow mode ("open literal" ... "close"). The modes
// alone cannot tell it: "open literal" sets what "literal mode" sets, and the close of a literal frame
// what "end literal" sets. Kept in the event so that the frames follow the log wherever it goes: undo
// and redo, a save and a load.
struct FlowFrameMark {
  // Opens a frame. Only the mode the frame changes holds a value: that mode as it was before, which
  // the frame's close restores.
  struct Open {
    std::optional<BreakMode> breaks;
    std::optional<bool> literal;
    std::optional<NumberMode> numbers;
    bool operator==(const Open&) const = default;
  };
  // Closes the frame that the flow event with this seq opened.
  struct Close {
    std::uint64_t opened_by = 0;
    bool operator==(const Close&) const = default;
  };

  std::variant<Open, Close> value;
  bool operator==(const FlowFrameMark&) const = default;
};

// A change of the flow modes from one point on; an absent field leaves that mode as it is. Only the
// flow events of block-scoped modes carry a frame mark; the fold does not read it.
struct FlowUpdate {
  std::optional<BreakMode> breaks;
  std::optional<bool> literal;
  std::optional<NumberMode> numbers;
  std::optional<FlowFrameMark> frame = std::nullopt;  // so that {breaks, literal, numbers} spells an update

  bool operator==(const FlowUpdate&) const = default;
};

// A place in the document for moved and inserted text.
struct SpanAnchor {
  struct Start { bool operator==(const Start&) const = default; };
  struct End { bool operator==(const End&) const = default; };
  struct AfterTok { std::uint64_t tok = 0; bool operator==(const AfterTok&) const = default; };
  struct BeforeTok { std::uint64_t tok = 0; bool operator==(const BeforeTok&) const = default; };

  std::variant<Start, End, AfterTok, BeforeTok> value;
  bool operator==(const SpanAnchor&) const = default;
};

// One formatted piece of a rich replacement.
struct RichPart {
  std::string text;
  std::vector<BlockKind> blocks;  // outermost first
  std::optional<std::string> link;
  bool new_para = false;  // the part begins a new paragraph
  bool new_line = false;  // the part begins a new line

  bool operator==(const RichPart&) const = default;
};

// A document edit. Ranges are token seqs, both ends included.
struct PatchAction {
  struct Hide { std::uint64_t tok_seq = 0; bool operator==(const Hide&) const = default; };
  struct Replace {
    std::uint64_t tok_seq = 0;
    std::string text;
    bool operator==(const Replace&) const = default;
  };
  struct InsertBreak {
    BreakKind kind = BreakKind::Para;
    std::uint64_t after_tok = 0;
    bool operator==(const InsertBreak&) const = default;
  };
  struct Wrap {
    BlockKind block;
    std::uint64_t from_tok = 0, to_tok = 0;
    bool operator==(const Wrap&) const = default;
  };
  struct ReplaceSpan {
    std::uint64_t from_tok = 0, to_tok = 0;
    std::string text;
    bool operator==(const ReplaceSpan&) const = default;
  };
  struct ReplaceSpanRich {
    std::uint64_t from_tok = 0, to_tok = 0;
    std::vector<RichPart> parts;
    bool operator==(const ReplaceSpanRich&) const = default;
  };
  struct MoveSpan {
    std::uint64_t from_tok = 0, to_tok = 0;
    SpanAnchor to;
    bool operator==(const MoveSpan&) const = default;
  };
  struct InsertText {
    std::string text;
    SpanAnchor at;
    bool operator==(const InsertText&) const = default;
  };
  struct SetLink {
    std::uint64_t from_tok = 0, to_tok = 0;
    std::string url;  // empty: removes a link
    bool operator==(const SetLink&) const = default;
  };
  struct Divider { std::uint64_t after_tok = 0; bool operator==(const Divider&) const = default; };
  struct Unwrap {
    BlockKind block;
    std::uint64_t from_tok = 0, to_tok = 0;
    bool operator==(const Unwrap&) const = default;
  };
  struct ClearFormat {
    std::uint64_t from_tok = 0, to_tok = 0;
    bool operator==(const ClearFormat&) const = default;
  };

  std::variant<Hide, Replace, InsertBreak, Wrap, ReplaceSpan, ReplaceSpanRich, MoveSpan, InsertText, SetLink,
               Divider, Unwrap, ClearFormat>
      value;
  bool operator==(const PatchAction&) const = default;
};

// Language-model metadata of an op.
struct T3Meta {
  std::string provider;
  std::string request_id;
  std::optional<std::string> diff;

  bool operator==(const T3Meta&) const = default;
};

// A function call and its edits.
struct OpPayload {
  std::string function;  // canonical name
  ArgMap args;           // may be empty
  std::optional<std::string> chain_id;  // "chain-{n}" for multi-call or multi-span statements
  std::optional<std::string> plan_id;
  std::string scope_phrase;  // the scope's words, as a label
  std::optional<Selector> selector;
  std::uint8_t tier = 0;  // 3 marks a language-model step
  std::vector<PatchAction> result_patch;
  std::optional<T3Meta> t3;

  bool operator==(const OpPayload&) const = default;
};

// A change to the variables of the formed document.
struct VarAction {
  struct Bind {
    std::string name;
    std::uint64_t from_tok = 0, to_tok = 0;
    bool operator==(const Bind&) const = default;
  };
  struct Rename {
    std::string from, to;
    bool operator==(const Rename&) const = default;
  };
  struct Forget { std::string name; bool operator==(const Forget&) const = default; };
  struct SetValue {
    std::string name, content;
    bool operator==(const SetValue&) const = default;
  };
  struct AppendValue {
    std::string name, content;
    bool operator==(const AppendValue&) const = default;
  };
  struct Open { std::string name; bool operator==(const Open&) const = default; };
  struct CloseRegion {
    std::optional<std::string> name;  // none: the newest open region
    bool operator==(const CloseRegion&) const = default;
  };
  struct SetDerived {
    std::string name;
    std::vector<Call> chain;
    std::optional<ScopePhrase> scope;
    std::string program;  // the command text
    bool operator==(const SetDerived&) const = default;
  };

  std::variant<Bind, Rename, Forget, SetValue, AppendValue, Open, CloseRegion, SetDerived> value;
  bool operator==(const VarAction&) const = default;
};

// The kinds of events, with their stored codes; each is the payload variant of the same name.
enum class EventKind : std::uint8_t {
  Op = 0,
  Marker = 1,
  BlockOpen = 2,
  BlockClose = 3,
  Scratch = 4,
  Undo = 5,
  Redo = 6,
  Confirm = 7,
  Variable = 8,
  Flow = 9,
};

struct EventPayload {
  struct Marker {
    std::string name;
    std::uint64_t at_tok = 0;
    bool operator==(const Marker&) const = default;
  };
  struct BlockOpen {
    BlockKind block;
    std::string id;  // "blk-{seq}"
    bool operator==(const BlockOpen&) const = default;
  };
  struct BlockClose { std::string block_id; bool operator==(const BlockClose&) const = default; };
  struct Scratch {
    std::vector<std::uint64_t> utterances;
    bool operator==(const Scratch&) const = default;
  };
  struct Undo {
    std::vector<std::uint64_t> target_event_seqs;
    bool operator==(const Undo&) const = default;
  };
  struct Redo {
    std::vector<std::uint64_t> target_event_seqs;
    bool operator==(const Redo&) const = default;
  };
  struct Confirm { std::uint64_t target_event_seq = 0; bool operator==(const Confirm&) const = default; };

  // Alternatives in the order of the kinds' names: op, marker, block_open, block_close, scratch,
  // variable, flow, undo, redo, confirm.
  std::variant<OpPayload, Marker, BlockOpen, BlockClose, Scratch, VarAction, FlowUpdate, Undo, Redo, Confirm> value;
  bool operator==(const EventPayload&) const = default;
};

// The kind that matches a payload's variant.
EventKind kind_of(const EventPayload& payload);

// Stored names: "op", "marker", ..., "flow".
std::string_view event_kind_name(EventKind kind);

}  // namespace quillon
