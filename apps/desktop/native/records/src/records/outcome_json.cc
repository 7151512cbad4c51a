/*
 * Encodes outcomes as JSON, either as text or as an in-memory value, from a single description of
 * their shape. put_outcome visits the variant and picks the outer form by type: a bare name, a
 * wrapped error, or an object whose fields FieldWriter supplies. The helpers are templates over
 * the encoder and only issue calls such as key and begin_object, so the same sequence drives both.
 * Calls must be balanced, and within an object a key call has to come before its value.
 */
#include "records/outcome_json.h"

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "records/block_kind_json.h"
#include "util/overloaded.h"

namespace quillon {
namespace {

using nlohmann::json;

// Builds an in-memory value through the same calls as JsonWriter, so that one description of each
// kind's fields serves both encoders and the two shapes cannot drift apart.
class ValueBuilder {
 public:
  ValueBuilder& begin_object() { return open(json::object()); }
  ValueBuilder& end_object() { return close(); }
  ValueBuilder& begin_array() { return open(json::array()); }
  ValueBuilder& end_array() { return close(); }
  ValueBuilder& key(std::string_view name) {
    // The name stays here until the next key call; it is not cleared once used. Each value placed
    // in an object therefore needs its own key first, or it would land under the last name given.
    key_ = name;
    return *this;
  }
  ValueBuilder& string_value(std::string_view text) {
    place(json(std::string(text)));
    return *this;
  }
  ValueBuilder& unsigned_value(std::uint64_t n) {
    place(json(n));
    return *this;
  }
  ValueBuilder& bool_value(bool b) {
    place(json(b));
    return *this;
  }
  ValueBuilder& null_value() {
    place(json(nullptr));
    return *this;
  }

  // Call this after the last container is closed, since pointers left in open_ would refer to a
  // tree whose contents have moved out.
  json take() { return std::move(root_); }

 private:
  // Puts `value` where the next value goes and returns it in place. Only the innermost open
  // container grows, so the containers recorded in `open_` stay where they are.
  json& place(json value) {
    // With nothing open the value becomes the root, and a second one at this level would replace
    // the first.
    if (open_.empty()) {
      root_ = std::move(value);
      return root_;
    }
    json& top = *open_.back();
    if (top.is_array()) {
      top.push_back(std::move(value));
      return top.back();
    }
    json& slot = top[key_];
    slot = std::move(value);
    return slot;
  }
  ValueBuilder& open(json container) {
    // The container is placed first and its address in the tree is recorded, not that of the
    // argument, which is gone after the call. For {"jump_to":{"name":"intro"}} the stack holds the
    // root, then the root and its jump_to member, and name is written through the latter.
    open_.push_back(&place(std::move(container)));
    return *this;
  }
  ValueBuilder& close() {
    // Needs a matching open, because popping an empty vector is undefined. The container itself
    // stays in the tree; only the pointer goes.
    open_.pop_back();
    return *this;
  }

  json root_;
  // The path from the root to the innermost open container, outermost first. The pointers own
  // nothing and aim into root_, so copying or moving a builder with open containers would leave
  // them aimed at the old one.
  std::vector<json*> open_;
  std::string key_;
};

// ---- Values shared by several kinds. W is JsonWriter or ValueBuilder.

template <class W>
void put_strings(W& w, const std::vector<std::string>& texts) {
  // An empty list still gives [], so the field is not lost.
  w.begin_array();
  for (const auto& text : texts) w.string_value(text);
  w.end_array();
}

template <class W>
void put_seqs(W& w, const std::vector<std::uint64_t>& seqs) {
  w.begin_array();
  for (const auto seq : seqs) w.unsigned_value(seq);
  w.end_array();
}

// Block kinds have separate code per encoder, as their text form comes from write_block_kind_json.
// The overload below must give the same shape: {"heading":2} for a level 2 heading, the bare name
// such as "quote" for the others.
void put_block_kind(JsonWriter& w, const BlockKind& block) { write_block_kind_json(w, block); }

void put_block_kind(ValueBuilder& w, const BlockKind& block) {
  if (block.kind == BlockKind::Heading) {
    w.begin_object().key(block_kind_name(block.kind)).unsigned_value(block.level).end_object();
  } else {
    w.string_value(block_kind_name(block.kind));
  }
}

template <class W>
void text(W& w, std::string_view key, std::string_view value) {
  w.key(key).string_value(value);
}

template <class W>
void number(W& w, std::string_view key, std::uint64_t value) {
  w.key(key).unsigned_value(value);
}

template <class W>
void strings(W& w, std::string_view key, const std::vector<std::string>& values) {
  w.key(key);
  put_strings(w, values);
}

template <class W>
void seqs(W& w, std::string_view key, const std::vector<std::uint64_t>& values) {
  w.key(key);
  put_seqs(w, values);
}

// An optional text field: null when absent or empty.
template <class W>
void optional_text(W& w, std::string_view key, const std::optional<std::string>& value) {
  // The key goes out before the check, so the field is present even when its value is null.
  w.key(key);
  if (value && !value->empty()) {
    w.string_value(*value);
  } else {
    w.null_value();
  }
}

// ---- The wrapped errors.

template <class W>
void put_parse_error(W& w, const ParseError& error) {
  w.begin_object().key(stored_name(error)).begin_object();
  text(w, "name", error.name);
  w.end_object().end_object();
}

template <class W>
void put_resolve_error(W& w, const ResolveError& error) {
  const std::string_view name = stored_name(error);
  // The one alternative without fields must leave before the object is opened, as it is a bare
  // string.
  if (std::holds_alternative<ResolveError::NothingToActOn>(error.value)) {
    w.string_value(name);
    return;
  }
  w.begin_object().key(name).begin_object();
  // The visitor has no catch-all, so a new alternative does not compile until it gets a branch;
  // that is why the case already handled above still has an empty one.
  std::visit(Overloaded{
                 [&](const ResolveError::UnknownMarker& e) { text(w, "name", e.name); },
                 [&](const ResolveError::UnknownList& e) { text(w, "name", e.name); },
                 [&](const ResolveError::NothingToActOn&) {},
                 [&](const ResolveError::NotARegion& e) { text(w, "name", e.name); },
                 [&](const ResolveError::TooManySpans& e) {
                   number(w, "matched", e.matched);
                   number(w, "cap", e.cap);
                 },
             },
             error.value);
  w.end_object().end_object();
}

template <class W>
void put_block_error(W& w, const BlockError& error) {
  const std::string_view name = block_error_name(error);
  // Only AlreadyOpen has its data written. Any other alternative is reduced to its name, so one
  // that gains fields needs a branch of its own here.
  if (const auto* open = std::get_if<BlockError::AlreadyOpen>(&error.value)) {
    w.begin_object().key(name).begin_object().key("block");
    put_block_kind(w, open->block);
    w.end_object().end_object();
  } else {
    w.string_value(name);
  }
}

// ---- The fields of each kind that has any, in the order they are written.

template <class W>
struct FieldWriter {
  // FieldWriter writes only what goes between the braces; put_outcome opens and closes the object.
  // Kinds without fields and the two wrapped errors have no overload because they never reach it,
  // while a new kind with fields fails to compile until it gets one.
  W& w;

  void operator()(const Outcome::Applied& o) { seqs(w, "event_seqs", o.event_seqs); }
  void operator()(const Outcome::Flushed& o) { strings(w, "tokens", o.tokens); }
  void operator()(const Outcome::UnknownFunction& o) { text(w, "name", o.name); }
  void operator()(const Outcome::Undone& o) { seqs(w, "event_seqs", o.event_seqs); }
  void operator()(const Outcome::Redone& o) { seqs(w, "event_seqs", o.event_seqs); }
  void operator()(const Outcome::Scratched& o) { seqs(w, "utterances", o.utterances); }
  void operator()(const Outcome::MacroDefined& o) { text(w, "name", o.name); }
  void operator()(const Outcome::MarkerOverwritten& o) { text(w, "name", o.name); }
  void operator()(const Outcome::SelectorIgnored& o) { text(w, "func", o.func); }
  void operator()(const Outcome::ConfirmRequired& o) { seqs(w, "event_seqs", o.event_seqs); }
  void operator()(const Outcome::Confirmed& o) { seqs(w, "event_seqs", o.event_seqs); }
  void operator()(const Outcome::PendingCancelled& o) { seqs(w, "event_seqs", o.event_seqs); }
  void operator()(const Outcome::T3Pending& o) { number(w, "event_seq", o.event_seq); }
  void operator()(const Outcome::BlockError& o) {
    w.key("reason");
    put_block_error(w, o.reason);
  }
  void operator()(const Outcome::IntentCaptured& o) { text(w, "text", o.text); }
  void operator()(const Outcome::NotChainable& o) { text(w, "func", o.func); }
  void operator()(const Outcome::UnknownVariable& o) { text(w, "name", o.name); }
  void operator()(const Outcome::VariableOverlap& o) {
    text(w, "name", o.name);
    text(w, "other", o.other);
  }
  void operator()(const Outcome::VariableNameInvalid& o) {
    text(w, "name", o.name);
    text(w, "reason", o.reason);
  }
  void operator()(const Outcome::VariableRebound& o) { text(w, "name", o.name); }
  void operator()(const Outcome::VariableShadows& o) {
    text(w, "name", o.name);
    text(w, "hides", o.hides);
  }
  void operator()(const Outcome::NotAValue& o) { text(w, "name", o.name); }
  void operator()(const Outcome::JumpTo& o) {
    text(w, "name", o.name);
    number(w, "at_tok", o.at_tok);
  }
  void operator()(const Outcome::VariablesListed& o) {
    w.key("entries").begin_array();
    // Each entry becomes a pair such as ["intro","region"], which keeps the list's order and
    // repeated names, as an object keyed by name would not.
    for (const auto& [name, label] : o.entries) w.begin_array().string_value(name).string_value(label).end_array();
    w.end_array();
  }
  void operator()(const Outcome::KeepRequested& o) {
    text(w, "name", o.name);
    text(w, "content", o.content);
  }
  void operator()(const Outcome::RegionOpened& o) { text(w, "name", o.name); }
  void operator()(const Outcome::RegionClosed& o) {
    text(w, "name", o.name);
    strings(w, "also_closed", o.also_closed);
  }
  // The url is the user's clipboard text and may be a secret: it goes to the front end, which shows
  // it, and nowhere else. Nothing may write it, or an outcome list holding it, to a log.
  void operator()(const Outcome::LinkRejected& o) { text(w, "url", o.url); }
  void operator()(const Outcome::RegionPinRequested& o) {
    text(w, "name", o.name);
    w.key("from_selection").bool_value(o.from_selection);
  }
  void operator()(const Outcome::RegionUnpinRequested& o) { optional_text(w, "name", o.name); }
  void operator()(const Outcome::RegionParkRequested& o) { optional_text(w, "name", o.name); }
  void operator()(const Outcome::RegionSyncRequested& o) { optional_text(w, "name", o.name); }
  void operator()(const Outcome::RegionFocusRequested& o) { text(w, "name", o.name); }
  void operator()(const Outcome::VariableNotOpen& o) { text(w, "name", o.name); }
  void operator()(const Outcome::DerivedRejected& o) { text(w, "name", o.name); }
  void operator()(const Outcome::EventTextSkipped& o) { text(w, "term", o.term); }
  void operator()(const Outcome::TemplateSaveRequested& o) {
    text(w, "name", o.name);
    strings(w, "slots", o.slots);
  }
  void operator()(const Outcome::TemplateStarted& o) {
    text(w, "name", o.name);
    strings(w, "slots", o.slots);
    text(w, "current", o.current);
  }
  void operator()(const Outcome::TemplateNext& o) {
    text(w, "slot", o.slot);
    number(w, "index", o.index);
    number(w, "total", o.total);
  }
  void operator()(const Outcome::TemplateDone& o) { text(w, "name", o.name); }
  void operator()(const Outcome::UnknownTemplate& o) { text(w, "name", o.name); }
  // Without a chapter the key is left out and the object is empty.
  void operator()(const Outcome::TutorialRequested& o) {
    if (const auto chapter = o.named_chapter()) text(w, "chapter", *chapter);
  }
};

template <class W>
void put_outcome(W& w, const Outcome& outcome) {
  const std::string_view tag = outcome_kind_name(outcome);
  std::visit(
      [&](const auto& kind) {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, Outcome::ParseError>) {
          // These errors write a complete value of their own, so only the key is opened here; a
          // second object would add a level.
          w.begin_object().key(tag);
          put_parse_error(w, kind);
          w.end_object();
        } else if constexpr (std::is_same_v<K, Outcome::Resolve>) {
          w.begin_object().key(tag);
          put_resolve_error(w, kind);
          w.end_object();
        } else if constexpr (std::is_empty_v<K>) {
          // This is decided by the type, not by its contents: Applied with no numbers still gives
          // {"applied":{"event_seqs":[]}}. The test has to be if constexpr, because FieldWriter
          // has no overload for an empty kind and the last branch would not compile for it.
          w.string_value(tag);
        } else {
          w.begin_object().key(tag).begin_object();
          FieldWriter<W>{w}(kind);
          w.end_object().end_object();
        }
      },
      outcome.value);
}

}  // namespace

void write_outcome_json(JsonWriter& out, const Outcome& outcome) { put_outcome(out, outcome); }

std::string outcomes_json(std::span<const Outcome> outcomes) {
  JsonWriter out;
  out.begin_array();
  for (const auto& outcome : outcomes) write_outcome_json(out, outcome);
  out.end_array();
  return out.take();
}

json notices_to_json(const Outcome& outcome) {
  ValueBuilder value;
  // The same traversal as for text, with no string written or parsed in between.
  put_outcome(value, outcome);
  return value.take();
}

void write_json_array(JsonWriter& out, const std::vector<std::string>& texts) { put_strings(out, texts); }

}  // namespace quillon
