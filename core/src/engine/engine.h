// The command engine: the whole state of one dictation session (registry, tokens, event log, the
// user's names, pause thresholds, fold checkpoints and the cached formed document).
//
// Threading: an engine is single-threaded and takes no locks; its owner serialises every call (the
// application holds the session's engine under its session lock). It touches no files, clock, network
// or environment: outside values (built-in texts, settings) are written into its public fields before
// a command runs. The formed document it hands out is immutable and shared, and stays valid for its
// holder whatever the engine does afterwards.
//
// Fields the application writes directly: builtins, pause_rules, the "fillers" entry of lists,
// library, templates, last_program, recent_programs and catalogue_cache. Every other field changes
// only through the engine's operations.
#pragma once

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "engine/outcome.h"
#include "events/event_log.h"
#include "events/session_records.h"
#include "fold/doc_view.h"
#include "fold/fold.h"
#include "grammar/parser_context.h"
#include "grammar/pause_rules.h"
#include "model/token.h"
#include "registry/fillers.h"
#include "registry/registry.h"
#include "syntax/types.h"
#include "util/result.h"

namespace quillon {

// The last formed document, the key it was folded under and what carries its fold forward. The
// document is handed out as shared and immutable; the cache extends it in place only while no one
// else holds it, and extends a copy otherwise.
struct FoldCache {
  std::uint64_t token_count = 0;
  std::uint64_t event_count = 0;
  std::uint64_t event_hash = 0;
  std::uint64_t paragraph_gap = 0;
  std::shared_ptr<DocView> doc;  // empty: nothing cached
  FoldContinuation continuation;
};

class Engine {
 public:
  // Checkpoints are taken after every kCheckpointEvery-th event; at most kMaxCheckpoints are kept.
  static constexpr std::uint64_t kCheckpointEvery = 50;
  static constexpr std::size_t kMaxCheckpoints = 8;
  // Every word the engine times lasts this long; typed words are this far apart.
  static constexpr std::uint64_t kWordMs = 300;
  static constexpr std::uint64_t kTypedWordPauseMs = 120;
  static constexpr std::uint64_t kTypedTextLeadMs = 500;  // added to the paragraph gap before typed text
  // A pause longer than a day times the word as if it followed by a day. Every pause rule compares
  // against seconds, so a day already counts as long for all of them, while a pause of 2^64 - 5000
  // (a negative duration read as unsigned) would otherwise throw the clock past what a signed 64-bit
  // column stores. At a day per word the clock needs about 10^11 words to reach kMaxClockMs.
  static constexpr std::uint64_t kMaxPauseMs = 24ull * 60 * 60 * 1000;
  // The clock and every token time stop here: the largest value a signed 64-bit integer holds.
  static constexpr std::uint64_t kMaxClockMs = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

  // A new engine with the built-in registry and filler list. Invalid built-in data stops the program.
  Engine();

  // An engine holding a stored session. Pending events cannot resume after a restart: a pending
  // language-model op (tier 3) becomes failed, any other pending event cancelled. The clock and the
  // utterance counter continue after the last token; chain ids continue above the event count.
  static Engine restore(std::vector<Token> tokens, std::vector<Event> events,
                        std::map<std::string, std::vector<Call>> macros);

  // An independent copy that continues this engine's numbering; it starts without checkpoints, plan
  // id, catalogue cache or cached document.
  Engine clone() const;

  Engine(Engine&&) noexcept = default;
  Engine& operator=(Engine&&) noexcept = default;

  // Appends a speech token with the given times (each capped at kMaxClockMs); does not touch the
  // clock or the utterance counter.
  void push_token(std::string text, std::uint64_t t_start_ms, std::uint64_t t_end_ms, std::uint64_t utterance_id);

  // Stores typed or pasted text as timed words, never parsed for commands. The first word follows the
  // clock by the paragraph gap + 500 ms so that the fold may start a paragraph there.
  void push_typed_text(std::string_view text);

  // Appends an event and returns its seq. Every 50th event takes a fold checkpoint; an undo or redo
  // drops the checkpoints from its smallest target on.
  std::uint64_t append_event(EventKind kind, EventPayload payload, std::optional<TokenRange> span,
                             EventStatus status);

  // Gives each listed event the status (callers set cancelled, or applied on confirmation).
  void cancel_pending(const std::vector<std::uint64_t>& seqs, EventStatus status);

  // Removes every checkpoint whose seq is at least `seq`; called whenever an event in the log changes.
  void drop_checkpoints_from(std::uint64_t seq);

  // The formed document, from the cache when the tokens, the events, their statuses and the paragraph
  // gap are unchanged; else the cached document carried forward when only tokens and events were
  // appended since and the new events qualify (see fold.h); else folded afresh from the newest usable
  // checkpoint. The document is shared and immutable: it stays valid and unchanged for the caller
  // whatever the engine does afterwards.
  std::shared_ptr<const DocView> folded() const;

  // The document's variables, open blocks and flow, from the events alone (no token walk): what the
  // parser needs before every parse, cheap while words stream in.
  DocumentFacts document_facts() const;

  // A parser context for one kind of input: the registry, the pause rules (the strict rule only for
  // recognised words), the macros, the block and flow flags and the variable names of the current
  // document.
  ParserContext parser_context(ParseInput input) const;

  // An owned snapshot of the formed document.
  DocView view() const;

  // The plain text of the formed document, as dictation inserts it.
  std::string formed_text() const;

  // ---- Entries. Words enter as valid UTF-8: an invalid sequence in a word or command text becomes
  // U+FFFD (push_token and push_typed_text clean their texts the same way).

  // Recognised speech, one batch: the words are timed, cut into text and commands, the text stored as
  // tokens and the commands run at once. Returns everything the batch did, in order.
  std::vector<Outcome> ingest_words(const std::vector<ParseWord>& words);

  // A command text (typed, a macro, a plan line), with or without the command word.
  std::vector<Outcome> run_command(std::string_view text);

  // One parsed statement; any statement but confirm and cancel first abandons a pending confirmation.
  std::vector<Outcome> run_statement(const Statement& statement);

  // ---- Statements

  // Runs one parsed statement and reports what happened. Never edits text: every effect is an
  // appended event. A statement that fails returns exactly one outcome, the failure; events it had
  // appended before the failure stay in the log.
  std::vector<Outcome> execute(const Statement& statement);

  // The chain with every macro name replaced by the calls it stands for, or one failure outcome. A
  // function name wins over a macro of the same name; nesting deeper than eight levels (a macro that
  // reaches itself included) fails with unknown_function "macro depth exceeded".
  Result<std::vector<Call>, Outcome> expand_macro(const std::vector<Call>& chain, int depth) const;

  // True when the chain, expanded, calls a language-model function, or cannot be expanded.
  bool macro_uses_llm(const std::vector<Call>& chain) const;

  // Closes every open heading block (one block_close event each); returns the new seqs in order.
  std::vector<std::uint64_t> close_open_headings();

  // The seqs, in order, without those of language-model op events (tier 3); unknown seqs stay.
  std::vector<std::uint64_t> without_language_model_ops(const std::vector<std::uint64_t>& seqs) const;

  // What a variable, template or tutorial function did: the event it appended, if any, and its outcomes.
  struct VariableActionResult {
    std::optional<std::uint64_t> seq;
    std::vector<Outcome> outcomes;
  };
  // Runs a variable, template or tutorial function over one target (token range as document-token
  // indices, or none) of the given document; a failure is one outcome.
  Result<VariableActionResult, Outcome> variable_action(const FunctionSpec& function, const Call& call,
                                                        std::optional<std::pair<std::size_t, std::size_t>> range,
                                                        const DocView& doc, EventStatus status,
                                                        const std::optional<std::string>& chain_id);

  // ---- Variables

  // Save-as (add false) and add-to (add true): the text of the scope into the variable.
  std::vector<Outcome> save_variable(const ScopePhrase& scope, const std::string& name, bool add);

  // The set-derived statement: the variable's value is the chain run over the scope whenever needed.
  std::vector<Outcome> set_derived(const std::string& name, const std::vector<Call>& chain,
                                   const std::optional<ScopePhrase>& scope);

  // The text the chain leaves over the scope, computed on a throw-away copy of the engine. `name` is
  // the variable being derived: a derivation that needs itself again, or one nested deeper than eight
  // levels, fails with unknown_function "derived depth exceeded" instead of recursing without end.
  Result<std::string, Outcome> derived_value(const std::vector<Call>& chain, const std::optional<ScopePhrase>& scope,
                                             const std::string& name) const;

  // Appends the op event of insert, copy, move and switch; returns its seq.
  std::uint64_t append_variable_op(const FunctionSpec& function, const Call& call,
                                   const std::optional<std::string>& chain_id, EventStatus status, std::string label,
                                   std::vector<PatchAction> patches);

  // The open block-scoped flow frames, innermost last: those whose opening flow event is applied and
  // not undone, and whose closing one (if any) is not. Read from the log alone, so that they follow
  // undo, redo, clone and a restore.
  std::vector<FlowFrame> open_flow_frames() const;

  // Pending language-model steps the application must run: pending tier-3 ops not awaiting
  // confirmation, in seq order.
  std::vector<std::uint64_t> pending_t3_seqs() const;

  // ---- State. See the class comment for the fields the application writes.
  Registry registry;
  std::vector<Token> tokens;
  std::vector<Event> events;
  std::map<std::string, std::vector<Call>> user_macros;
  std::map<std::string, std::vector<FillerWords>> lists;  // starts with "fillers"
  std::map<std::string, LibraryEntry> library;
  BuiltinValues builtins;
  std::map<std::string, std::vector<TemplateSlot>> templates;
  std::optional<TemplateRun> active_template;
  std::string redact_text = "[redacted]";
  // The selection a lens take started from, its lines joined by a blank line; none outside the lens.
  std::optional<std::string> lens_original_formed;

  PauseRules pause_rules;

  std::vector<FoldCheckpoint> checkpoints;  // sorted by seq, at most kMaxCheckpoints
  std::vector<std::uint64_t> pending_confirm;
  std::uint64_t chain_counter = 0;
  std::uint64_t utterance_counter = 0;
  std::uint64_t clock_ms = 0;
  std::optional<std::vector<Call>> last_program;
  std::optional<std::string> plan_id;
  std::optional<std::pair<std::uint64_t, std::string>> catalogue_cache;
  std::uint64_t preview_counter = 0;
  std::vector<std::string> recent_programs;  // last three applied programs, oldest first
  // The derived variables being computed, outermost first: set only on the throw-away copies that
  // compute derived values, so that a derivation cannot reach itself again.
  std::vector<std::string> deriving;

 private:
  Engine(const Engine&) = default;  // clone() is the one way to copy
  Engine& operator=(const Engine&) = default;

  struct WordTimes {
    std::uint64_t start, end;
  };
  // Times the next word after a pause and moves the clock to its end, saturating at kMaxClockMs.
  WordTimes time_next_word(std::uint64_t pause_ms);

  // The log's folded state, replayed from the newest usable checkpoint.
  EventLogState current_log_state() const;
  // Strictly increasing seqs, at most kMaxCheckpoints of them.
  bool checkpoints_in_order() const;
  bool cache_is_current(std::uint64_t event_hash) const;
  // The fold cache's key for the current log, and whether the events the cached document was folded
  // from are still the log's first ones, unchanged: one pass over the log answers both.
  struct LogKey {
    std::uint64_t hash = 0;
    bool folded_events_unchanged = false;
  };
  LogKey log_key() const;
  // Whether the cached document can be carried forward to the current tokens and events.
  bool cache_extends(const LogKey& key) const;
  std::shared_ptr<const DocView> folded(const LogKey& key) const;

  mutable FoldCache fold_cache_;
  mutable bool folding_ = false;  // guards the cache against a reentrant refold
};

}  // namespace quillon
