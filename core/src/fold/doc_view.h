// The formed document: the fold of a session's tokens and applied events. It is never edited in
// place; the engine shares it read-only (std::shared_ptr<const DocView>) and it stays valid for its
// holders after the engine changes.
//
// Two parallel lists: `runs`, the rendering units in reading order, and `tokens`, the words that
// scopes and selectors address. Only runs made from a word or a spoken number carry a token: the
// k-th token-bearing run is the run of tokens[k]. Paragraph numbers never decrease along `runs` and
// are compared for equality only (they may start above 0 and skip values).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "events/payloads.h"
#include "syntax/types.h"

namespace quillon {

// Where a run's text comes from: a token (its seq) or an op event (its seq).
struct Provenance {
  enum class Kind : std::uint8_t { Word, Event };
  Kind kind = Kind::Word;
  std::uint64_t seq = 0;

  static Provenance word(std::uint64_t seq) { return {Kind::Word, seq}; }
  static Provenance event(std::uint64_t seq) { return {Kind::Event, seq}; }
  bool operator==(const Provenance&) const = default;
};

struct DocRun {
  Provenance provenance;
  std::string text;              // no separators: renderers add spaces and breaks
  std::vector<BlockKind> marks;  // outermost first; a divider run has empty text and the one mark divider
  std::optional<std::string> link;
  std::uint64_t utterance_id = 0;
  std::uint32_t paragraph = 0;
  std::uint32_t line = 0;  // 0 for the paragraph's first line

  bool operator==(const DocRun&) const = default;
};

struct DocToken {
  std::string text;  // the displayed word
  std::string norm;  // normalize_token(text)
  std::string core;  // text without leading and trailing non-alphanumerics, case kept
  std::uint64_t seq = 0;  // of the first source token
  std::uint64_t t_start_ms = 0;
  std::uint64_t t_end_ms = 0;  // of the last source token (a spoken number covers up to ten)
  std::uint64_t utterance_id = 0;
  std::uint32_t paragraph = 0;
  // Session tokens shown by this one, from `seq` on: more than one only for a spoken number. An edit
  // of the displayed word must reach all of them, or the rest would surface again as words.
  std::uint32_t source_words = 1;

  // The seq of the last session token this one shows.
  std::uint64_t last_seq() const { return seq + (source_words > 1 ? source_words - 1 : 0); }

  bool operator==(const DocToken&) const = default;
};

struct OpenBlock {
  std::string block_id;
  BlockKind kind;
  std::uint64_t opened_at = 0;  // watermark of the block_open event

  bool operator==(const OpenBlock&) const = default;
};

// A variable of the formed document; markers, regions, values and derived values share one namespace.
// (The nested records carry no member initialisers so that VarEntry stays default-constructible,
// which std::map's operator[] needs; value-initialisation zeroes them.)
struct VarEntry {
  struct Point {
    std::uint64_t at_tok;
    bool operator==(const Point&) const = default;
  };
  struct Region {
    bool closed;
    std::uint64_t start_tok;
    std::uint64_t end_tok;  // inclusive; meaningful only when closed
    // Closed before a word was spoken in it: it covers no token and stands before start_tok. Needed
    // because an inclusive end cannot lie before a start of 0.
    bool empty;

    bool covers(std::uint64_t seq) const { return !empty && seq >= start_tok && (!closed || seq <= end_tok); }
    bool operator==(const Region&) const = default;
  };
  struct Value {
    std::string text;
    bool operator==(const Value&) const = default;
  };
  struct Derived {
    std::string program;
    std::vector<Call> chain;
    std::optional<ScopePhrase> scope;
    bool operator==(const Derived&) const = default;
  };

  std::variant<Point, Region, Value, Derived> value;
  bool operator==(const VarEntry&) const = default;
};

struct FlowState {
  BreakMode breaks = BreakMode::Auto;
  bool literal = false;
  NumberMode numbers = NumberMode::Spoken;

  // Each field present in `update` overrides.
  void apply(const FlowUpdate& update);
  bool operator==(const FlowState&) const = default;
};

struct DocView {
  std::optional<std::uint64_t> last_watermark;  // of the last live content event replayed
  std::vector<DocRun> runs;
  std::vector<DocToken> tokens;
  std::vector<OpenBlock> open_blocks;  // opened and never closed, in event order
  std::map<std::string, std::uint64_t> markers;  // exactly the Point entries of `variables`
  std::map<std::string, VarEntry> variables;
  FlowState flow;  // after all flow events, whatever their positions
  // Tokens and word runs stand in ascending seq order: no move or insert took part in the fold. A
  // command can then find the words of a seq range by searching instead of reading every token.
  bool in_seq_order = true;

  bool operator==(const DocView&) const = default;
};

}  // namespace quillon
