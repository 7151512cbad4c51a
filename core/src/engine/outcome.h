// What running a statement reports: an ordered list of outcomes, never an exception or a side channel.
// The application turns them into notices, performs the requests some of them carry (send, discard,
// region actions, template save, tutorial) and starts the language-model steps announced by
// `t3_pending`. A kind's snake_case name is the tag by which the application and the front end
// recognise it.
//
// Plain values in the style of grammar/types.h: a struct holding a `std::variant` named `value`, its
// alternatives in the fixed order of the kinds (so `value.index()` is the kind's numeric identity).
// Seqs are event seqs, `at_tok` a token seq, utterances are utterance ids.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "resolve/resolve_error.h"
#include "syntax/types.h"

namespace quillon {

// Why a block open or close was refused.
struct BlockError {
  struct NoOpenBlock {
    bool operator==(const NoOpenBlock&) const = default;
  };
  struct AlreadyOpen {
    BlockKind block;  // the kind being opened (a heading with its level)
    bool operator==(const AlreadyOpen&) const = default;
  };
  struct DepthExceeded {
    bool operator==(const DepthExceeded&) const = default;
  };
  struct VerbatimMustBeTopLevel {
    bool operator==(const VerbatimMustBeTopLevel&) const = default;
  };
  struct VerbatimNotOpen {
    bool operator==(const VerbatimNotOpen&) const = default;
  };
  struct VerbatimNeedsNamedClose {
    bool operator==(const VerbatimNeedsNamedClose&) const = default;
  };
  struct CodeNotOpen {
    bool operator==(const CodeNotOpen&) const = default;
  };
  struct CodeNeedsNamedClose {
    bool operator==(const CodeNeedsNamedClose&) const = default;
  };

  std::variant<NoOpenBlock, AlreadyOpen, DepthExceeded, VerbatimMustBeTopLevel, VerbatimNotOpen,
               VerbatimNeedsNamedClose, CodeNotOpen, CodeNeedsNamedClose>
      value;
  bool operator==(const BlockError&) const = default;
};

struct Outcome {
  // 0: the statement appended these events.
  struct Applied {
    std::vector<std::uint64_t> event_seqs;
    bool operator==(const Applied&) const = default;
  };
  // 1: a dictated command word formed no command; its words were stored as text.
  struct Flushed {
    std::vector<std::string> tokens;
    bool operator==(const Flushed&) const = default;
  };
  // 2: "cancel" with nothing to cancel.
  struct CommandCancelled {
    bool operator==(const CommandCancelled&) const = default;
  };
  // 3: the command broke a rule of the grammar.
  using ParseError = quillon::ParseError;
  // 4: the spoken scope did not resolve to a range.
  using Resolve = ResolveError;
  // 5: no function or implementation of this name.
  struct UnknownFunction {
    std::string name;
    bool operator==(const UnknownFunction&) const = default;
  };
  // 6
  struct NothingToUndo {
    bool operator==(const NothingToUndo&) const = default;
  };
  // 7
  struct NothingToRedo {
    bool operator==(const NothingToRedo&) const = default;
  };
  // 8: no utterance left to scratch.
  struct NothingToScratch {
    bool operator==(const NothingToScratch&) const = default;
  };
  // 9: these events were taken out.
  struct Undone {
    std::vector<std::uint64_t> event_seqs;
    bool operator==(const Undone&) const = default;
  };
  // 10: these events were put back.
  struct Redone {
    std::vector<std::uint64_t> event_seqs;
    bool operator==(const Redone&) const = default;
  };
  // 11: these utterances were removed.
  struct Scratched {
    std::vector<std::uint64_t> utterances;
    bool operator==(const Scratched&) const = default;
  };
  // 12: a macro was stored under this name.
  struct MacroDefined {
    std::string name;
    bool operator==(const MacroDefined&) const = default;
  };
  // 13: a marker of this name already existed and was replaced.
  struct MarkerOverwritten {
    std::string name;
    bool operator==(const MarkerOverwritten&) const = default;
  };
  // 14: the function takes no selector; the spoken one was dropped.
  struct SelectorIgnored {
    std::string func;
    bool operator==(const SelectorIgnored&) const = default;
  };
  // 15: these events wait for the user's confirmation.
  struct ConfirmRequired {
    std::vector<std::uint64_t> event_seqs;
    bool operator==(const ConfirmRequired&) const = default;
  };
  // 16: the waiting events were confirmed.
  struct Confirmed {
    std::vector<std::uint64_t> event_seqs;
    bool operator==(const Confirmed&) const = default;
  };
  // 17: waiting or pending events were cancelled.
  struct PendingCancelled {
    std::vector<std::uint64_t> event_seqs;
    bool operator==(const PendingCancelled&) const = default;
  };
  // 18: confirm with nothing waiting.
  struct NoPendingConfirm {
    bool operator==(const NoPendingConfirm&) const = default;
  };
  // 19: a language-model step was recorded and waits for the application to run it.
  struct T3Pending {
    std::uint64_t event_seq = 0;
    bool operator==(const T3Pending&) const = default;
  };
  // 20: a block open or close was refused.
  struct BlockError {
    quillon::BlockError reason;
    bool operator==(const BlockError&) const = default;
  };
  // 21: a command text formed no command.
  struct CommandNotRecognized {
    bool operator==(const CommandNotRecognized&) const = default;
  };
  // 22
  struct SendRequested {
    bool operator==(const SendRequested&) const = default;
  };
  // 23
  struct DiscardRequested {
    bool operator==(const DiscardRequested&) const = default;
  };
  // 24: a request for the intent compiler (the words spoken after "do").
  struct IntentCaptured {
    std::string text;
    bool operator==(const IntentCaptured&) const = default;
  };
  // 25: the request was empty.
  struct EmptyIntent {
    bool operator==(const EmptyIntent&) const = default;
  };
  // 26: "define that" with no previous program.
  struct NoProgramToReference {
    bool operator==(const NoProgramToReference&) const = default;
  };
  // 27: send or discard combined with other calls, a scope or a selector.
  struct NotChainable {
    std::string func;
    bool operator==(const NotChainable&) const = default;
  };
  // 28: the command was cancelled by a spoken "cancel" inside it.
  struct ParseAborted {
    bool operator==(const ParseAborted&) const = default;
  };
  // 29
  struct UnknownVariable {
    std::string name;
    bool operator==(const UnknownVariable&) const = default;
  };
  // 30: the new region would cross the region `other`.
  struct VariableOverlap {
    std::string name;
    std::string other;
    bool operator==(const VariableOverlap&) const = default;
  };
  // 31: the name may not be used; `reason` says why.
  struct VariableNameInvalid {
    std::string name;
    std::string reason;
    bool operator==(const VariableNameInvalid&) const = default;
  };
  // 32: an existing variable of this name was replaced.
  struct VariableRebound {
    std::string name;
    bool operator==(const VariableRebound&) const = default;
  };
  // 33: the variable hides a library entry or built-in value, named by `hides`.
  struct VariableShadows {
    std::string name;
    std::string hides;
    bool operator==(const VariableShadows&) const = default;
  };
  // 34: the variable is not a text value.
  struct NotAValue {
    std::string name;
    bool operator==(const NotAValue&) const = default;
  };
  // 35: the application should move the view to this token.
  struct JumpTo {
    std::string name;
    std::uint64_t at_tok = 0;
    bool operator==(const JumpTo&) const = default;
  };
  // 36: the variables for display, as (name, label) pairs.
  struct VariablesListed {
    std::vector<std::pair<std::string, std::string>> entries;
    bool operator==(const VariablesListed&) const = default;
  };
  // 37: the application should keep this value as a library entry.
  struct KeepRequested {
    std::string name;
    std::string content;
    bool operator==(const KeepRequested&) const = default;
  };
  // 38
  struct RegionOpened {
    std::string name;
    bool operator==(const RegionOpened&) const = default;
  };
  // 39: a region was closed, and with it the regions opened after it.
  struct RegionClosed {
    std::string name;
    std::vector<std::string> also_closed;
    bool operator==(const RegionClosed&) const = default;
  };
  // 40: a heading covered only the first paragraph of its scope.
  struct HeadingScopeTrimmed {
    bool operator==(const HeadingScopeTrimmed&) const = default;
  };
  // 41: the clipboard text is not an accepted address. `url` is the user's clipboard text and may be
  // a secret (a password, a token): the front end shows it, but nothing may ever write it to a log.
  struct LinkRejected {
    std::string url;
    bool operator==(const LinkRejected&) const = default;
  };
  // 42: a list command found no list in its scope.
  struct NoListInScope {
    bool operator==(const NoListInScope&) const = default;
  };
  // 43: a flow mode was changed.
  struct FlowChanged {
    bool operator==(const FlowChanged&) const = default;
  };
  // 44: the application should pin a region.
  struct RegionPinRequested {
    std::string name;
    bool from_selection = false;
    bool operator==(const RegionPinRequested&) const = default;
  };
  // 45: the application should unpin a region; no name: none was said.
  struct RegionUnpinRequested {
    std::optional<std::string> name;
    bool operator==(const RegionUnpinRequested&) const = default;
  };
  // 46: the application should park a region; no name: none was said.
  struct RegionParkRequested {
    std::optional<std::string> name;
    bool operator==(const RegionParkRequested&) const = default;
  };
  // 47: the application should sync a region; no name: none was said.
  struct RegionSyncRequested {
    std::optional<std::string> name;
    bool operator==(const RegionSyncRequested&) const = default;
  };
  // 48: the application should focus a region.
  struct RegionFocusRequested {
    std::string name;
    bool operator==(const RegionFocusRequested&) const = default;
  };
  // 49: a region close with no open region.
  struct NoOpenRegion {
    bool operator==(const NoOpenRegion&) const = default;
  };
  // 50: the named region is not open.
  struct VariableNotOpen {
    std::string name;
    bool operator==(const VariableNotOpen&) const = default;
  };
  // 51: a derived value over a chain that uses the language model is refused.
  struct DerivedRejected {
    std::string name;
    bool operator==(const DerivedRejected&) const = default;
  };
  // 52: text produced by a language-model step was left out of a replace or redact.
  struct EventTextSkipped {
    std::string term;
    bool operator==(const EventTextSkipped&) const = default;
  };
  // 53: the application should save a template.
  struct TemplateSaveRequested {
    std::string name;
    std::vector<std::string> slots;
    bool operator==(const TemplateSaveRequested&) const = default;
  };
  // 54: a template save found no regions to make slots of.
  struct TemplateEmpty {
    bool operator==(const TemplateEmpty&) const = default;
  };
  // 55: a template run began at slot `current`.
  struct TemplateStarted {
    std::string name;
    std::vector<std::string> slots;
    std::string current;
    bool operator==(const TemplateStarted&) const = default;
  };
  // 56: the template run moved to the next slot.
  struct TemplateNext {
    std::string slot;
    std::uint64_t index = 0;
    std::uint64_t total = 0;
    bool operator==(const TemplateNext&) const = default;
  };
  // 57: the template run finished.
  struct TemplateDone {
    std::string name;
    bool operator==(const TemplateDone&) const = default;
  };
  // 58: no template of this name.
  struct UnknownTemplate {
    std::string name;
    bool operator==(const UnknownTemplate&) const = default;
  };
  // 59: "next" with no template running.
  struct NoActiveTemplate {
    bool operator==(const NoActiveTemplate&) const = default;
  };
  // 60: the application should open the tutorial, at `chapter` when one was named. An empty chapter
  // text is no chapter: the constructor drops it, and equality treats the two alike even when the
  // field was set directly.
  struct TutorialRequested {
    std::optional<std::string> chapter;

    TutorialRequested() = default;
    TutorialRequested(std::optional<std::string> chapter_text)
        : chapter(chapter_text && chapter_text->empty() ? std::nullopt : std::move(chapter_text)) {}

    // The chapter, or nothing for an absent or empty one.
    std::optional<std::string_view> named_chapter() const {
      if (!chapter || chapter->empty()) return std::nullopt;
      return std::string_view(*chapter);
    }
    friend bool operator==(const TutorialRequested& a, const TutorialRequested& b) {
      return a.named_chapter() == b.named_chapter();
    }
  };

  static constexpr std::size_t kKindCount = 61;

  std::variant<Applied, Flushed, CommandCancelled, ParseError, Resolve, UnknownFunction, NothingToUndo,
               NothingToRedo, NothingToScratch, Undone, Redone, Scratched, MacroDefined, MarkerOverwritten,
               SelectorIgnored, ConfirmRequired, Confirmed, PendingCancelled, NoPendingConfirm, T3Pending,
               BlockError, CommandNotRecognized, SendRequested, DiscardRequested, IntentCaptured, EmptyIntent,
               NoProgramToReference, NotChainable, ParseAborted, UnknownVariable, VariableOverlap,
               VariableNameInvalid, VariableRebound, VariableShadows, NotAValue, JumpTo, VariablesListed,
               KeepRequested, RegionOpened, RegionClosed, HeadingScopeTrimmed, LinkRejected, NoListInScope,
               FlowChanged, RegionPinRequested, RegionUnpinRequested, RegionParkRequested,
               RegionSyncRequested, RegionFocusRequested, NoOpenRegion, VariableNotOpen, DerivedRejected,
               EventTextSkipped, TemplateSaveRequested, TemplateEmpty, TemplateStarted, TemplateNext,
               TemplateDone, UnknownTemplate, NoActiveTemplate, TutorialRequested>
      value;
  bool operator==(const Outcome&) const = default;
};

// The kind's snake_case name: "applied", "flushed", ..., "tutorial_requested".
std::string_view outcome_kind_name(const Outcome& outcome);

// The variant's snake_case name: "no_open_block", "already_open", ..., "code_needs_named_close".
std::string_view block_error_name(const BlockError& error);

}  // namespace quillon
