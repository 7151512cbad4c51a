// Statement execution and the invocation pipeline.
#include <algorithm>

#include "engine/builtin_ops.h"
#include "engine/engine.h"
#include "engine/scope_label.h"
#include "engine/statements.h"
#include "engine/templates.h"
#include "engine/variables.h"
#include "model/words.h"
#include "resolve/scope_resolution.h"
#include "util/overloaded.h"

namespace quillon {
namespace {

using Outcomes = std::vector<Outcome>;
// A target: the seqs of the first and last session token of a resolved span, or none (a point).
using Target = std::optional<std::pair<std::uint64_t, std::uint64_t>>;

// Used where one outcome is the whole answer to a statement.
Outcomes single(Outcome outcome) { return {std::move(outcome)}; }


// The first and last document token (in document order) whose seq lies in the target.
std::optional<std::pair<std::size_t, std::size_t>> token_range(const DocView& doc, const Target& target) {
  // A point has no range. A target whose tokens are no longer in the document also yields none, so
  // callers must handle an empty result for both.
  if (!target) return std::nullopt;
  // With ascending seqs two binary searches do. For seqs 0, 1, 4, 5 and target 1 to 4, first is
  // index 1 and end is index 3, which gives the range 1 to 2.
  if (doc.in_seq_order) {
    const auto first = std::lower_bound(doc.tokens.begin(), doc.tokens.end(), target->first,
                                        [](const DocToken& t, std::uint64_t seq) { return t.seq < seq; });
    const auto end = std::upper_bound(first, doc.tokens.end(), target->second,
                                      [](std::uint64_t seq, const DocToken& t) { return seq < t.seq; });
    // Also keeps the "end - 1" below from landing before first.
    if (first == end) return std::nullopt;
    return std::make_pair(static_cast<std::size_t>(first - doc.tokens.begin()),
                          static_cast<std::size_t>(end - doc.tokens.begin()) - 1);
  }
  // Out of seq order, each token must be tested. The result runs from the first hit to the last,
  // so it can take in tokens outside the target: seqs 5, 2, 9, 3 with target 2 to 3 give indexes 1
  // to 3, including seq 9.
  std::optional<std::pair<std::size_t, std::size_t>> range;
  for (std::size_t i = 0; i < doc.tokens.size(); ++i) {
    const std::uint64_t seq = doc.tokens[i].seq;
    if (seq < target->first || seq > target->second) continue;
    if (!range) range = std::make_pair(i, i);
    range->second = i;
  }
  return range;
}

}  // namespace

// Carries one invocation from macro expansion to its outcomes. run() settles scope, targets,
// confirmation and chain id once, then run_call() takes each call over each target, and dispatch()
// appends events and gathers outcomes. An object serves a single run, because its lists are not
// reset and the outcomes are moved out at the end. It keeps references, so the engine and the
// invocation must outlive it.
class InvocationRun {
 public:
  InvocationRun(Engine& engine, const Invocation& invocation) : engine_(engine), invocation_(invocation) {}

  Outcomes run() {
    auto expanded = engine_.expand_macro(invocation_.chain, 0);
    if (!expanded) return single(expanded.error());
    chain_ = std::move(expanded).value();

    // Send and discard end the take: they stand alone or not at all.
    for (const Call& call : chain_) {
      const FunctionSpec& fn = spec(call);
      if (fn.impl_kind != ImplKind::Send && fn.impl_kind != ImplKind::Discard) continue;
      // The check runs on the expanded chain, so a macro that holds send next to another call is
      // refused too. A scope or selector is enough to refuse as well, and no event has been
      // appended yet.
      if (chain_.size() > 1 || invocation_.scope || invocation_.selector) {
        return single(Outcome{Outcome::NotChainable{fn.name}});
      }
      return single(fn.impl_kind == ImplKind::Send ? Outcome{Outcome::SendRequested{}}
                                                   : Outcome{Outcome::DiscardRequested{}});
    }

    const auto view = engine_.folded();
    choose_scope(*view);
    if (auto failure = resolve_targets(*view)) return single(std::move(*failure));
    if (invocation_.selector) {
      // Checked up front because the mask is computed just for calls that accept a selector and
      // targets that still have tokens. Without this, an unknown list could go unreported or
      // surface after earlier calls had appended events.
      if (const auto* in_list = std::get_if<Selector::InList>(&invocation_.selector->value)) {
        if (!engine_.lists.contains(in_list->list)) {
          return single(Outcome{ResolveError{ResolveError::UnknownList{in_list->list}}});
        }
      }
    }
    // One destructive or tier 3 call over the entire session holds back the statement: status()
    // then gives Pending, so in a chain of bold and delete the bold waits as well. This must be
    // set before the first call runs. scope_ may be a default scope here, not just a spoken one.
    needs_confirmation_ = scope_ && std::holds_alternative<ScopePhrase::EntireSession>(scope_->value) &&
                          std::any_of(chain_.begin(), chain_.end(), [&](const Call& c) {
                            return spec(c).destructive || spec(c).tier == 3;
                          });
    const bool many_spans = scope_ && std::holds_alternative<ScopePhrase::Each>(scope_->value) && targets_.size() > 1;
    // The id ties together events that came from one statement. A single call on one target gets
    // none and leaves the counter alone, so ids count up without gaps from "chain-1" on a fresh
    // counter.
    if (chain_.size() > 1 || many_spans) chain_id_ = "chain-" + std::to_string(++engine_.chain_counter);

    for (const Call& call : chain_) {
      // A failure ends the chain and is returned alone: outcomes gathered so far are dropped, but
      // events already appended by earlier calls stay in the log.
      if (auto failure = run_call(call)) return single(std::move(*failure));
    }
    const bool breaks_paragraph =
        std::any_of(chain_.begin(), chain_.end(), [](const Call& c) { return c.func == "new_paragraph"; });
    // Runs after the whole chain, so the closing events get higher seqs than the ops and join the
    // same result list.
    if (breaks_paragraph) {
      for (std::uint64_t seq : engine_.close_open_headings()) seqs_.push_back(seq);
    }

    // Assigned, not added to: a new confirmation replaces the seqs of an earlier one. Without
    // confirmation, language model ops are left out of Applied because each has already reported
    // T3Pending; a lone polish therefore yields no Applied at all.
    if (needs_confirmation_) {
      engine_.pending_confirm = seqs_;
      outcomes_.push_back(Outcome{Outcome::ConfirmRequired{seqs_}});
    } else if (auto applied = engine_.without_language_model_ops(seqs_); !applied.empty()) {
      outcomes_.push_back(Outcome{Outcome::Applied{std::move(applied)}});
    }
    // A member is not moved implicitly on return, so without std::move the vector would be copied.
    return std::move(outcomes_);
  }

 private:
  // Every call of an expanded chain names a function of the registry.
  const FunctionSpec& spec(const Call& call) const { return engine_.registry.function_named(call.func); }

  // The statement's scope; else the default scope of the first call that has one besides "point".
  void choose_scope(const DocView& view) {
    for (const Call& call : chain_) {
      const FunctionSpec& fn = spec(call);
      // Point calls are passed over: in "new line then polish" the default scope of polish decides
      // for both calls.
      if (fn.default_scope == DefaultScope::Point) continue;
      scope_ = invocation_.scope ? invocation_.scope : default_scope_phrase(fn.default_scope, view);
      return;
    }
    scope_ = invocation_.scope;
  }

  std::optional<Outcome> resolve_targets(const DocView& view) {
    if (!scope_) {
      // A point is one target without seqs, not an empty list; with an empty list run_call() would
      // loop over nothing and the call would do nothing.
      targets_ = {std::nullopt};
      return std::nullopt;
    }
    std::vector<TokenSpan> spans;
    if (const auto* each = std::get_if<ScopePhrase::Each>(&scope_->value)) {
      auto resolved = resolve_each_scope(each->unit, each->predicate, each->domain, view);
      if (!resolved) return Outcome{resolved.error()};
      spans = std::move(resolved).value();
    } else {
      auto resolved = scope_phrase_spans(*scope_, view);
      if (!resolved) return Outcome{resolved.error()};
      spans = {resolved.value()};
    }
    for (const TokenSpan& span : spans) {
      // Targets are kept as token seqs, not indexes, because each call folds the document again
      // and hidden tokens shift the positions. last_seq() takes in all the words that show as one:
      // if 25 stands for tokens 1 and 2, the target must end at 2.
      targets_.push_back(std::make_pair(view.tokens[span.first].seq, view.tokens[span.last].last_seq()));
    }
    return std::nullopt;
  }

  // Shared by the calls that append an event here, so that a statement awaiting confirmation does
  // not take effect early. Language model ops are always Pending instead.
  EventStatus status() const { return needs_confirmation_ ? EventStatus::Pending : EventStatus::Applied; }

  // Runs one call over every target; a failure is returned alone by the caller.
  std::optional<Outcome> run_call(const Call& call) {
    const FunctionSpec& fn = spec(call);
    // Each call sees the effect of the calls before it.
    const auto doc = engine_.folded();
    // Built once per call from the whole document and shared by its targets.
    const SentenceStarts sentence_starts(doc->tokens);
    std::optional<Selector> selector = invocation_.selector;
    // Reported once per call, not per target, and the call then runs on the full range. Just the
    // local copy is reset, so a later call in the chain can still use the selector.
    if (selector && !fn.selector_ok) {
      outcomes_.push_back(Outcome{Outcome::SelectorIgnored{fn.name}});
      selector.reset();
    }
    for (const Target& target : targets_) {
      // May be empty even for a scoped call, when an earlier call hid the whole target. The call
      // still runs, without a mask or span.
      const auto range = token_range(*doc, target);
      std::optional<std::vector<bool>> mask;
      if (selector && range) {
        auto computed = selector_mask(*selector, doc->tokens, TokenSpan{range->first, range->second}, engine_.lists,
                                      sentence_starts);
        if (!computed) return Outcome{computed.error()};
        mask = std::move(computed).value();
      }
      if (auto failure = dispatch(fn, call, *doc, range, selector, mask, sentence_starts)) return failure;
    }
    return std::nullopt;
  }

  std::optional<Outcome> dispatch(const FunctionSpec& fn, const Call& call, const DocView& doc,
                                  const std::optional<std::pair<std::size_t, std::size_t>>& range,
                                  const std::optional<Selector>& selector, const std::optional<std::vector<bool>>& mask,
                                  const SentenceStarts& sentence_starts) {
    // The event's span is in token seqs and ends at the last word folded into the last token, so
    // it stays right if a number unfolds.
    const std::optional<TokenRange> span =
        range ? std::optional<TokenRange>(TokenRange{doc.tokens[range->first].seq, doc.tokens[range->second].last_seq()})
              : std::nullopt;
    // Tested before impl_kind, so a variable function takes this path whatever its kind. Its
    // action may append no event, hence the optional seq.
    if (is_variable_function(fn)) {
      auto result = engine_.variable_action(fn, call, range, doc, status(), chain_id_);
      if (!result) return result.error();
      if (result->seq) seqs_.push_back(*result->seq);
      for (Outcome& o : result->outcomes) outcomes_.push_back(std::move(o));
      return std::nullopt;
    }
    // A region signal is just reported: no event is appended and no seq recorded.
    if (fn.impl_kind == ImplKind::RegionSignal) {
      auto signal = region_signal(fn, call);
      if (!signal) return signal.error();
      outcomes_.push_back(std::move(signal).value());
      return std::nullopt;
    }
    if (fn.impl_kind == ImplKind::FlowSet) {
      seqs_.push_back(run_flow_function(engine_, fn, outcomes_));
      return std::nullopt;
    }
    if (fn.impl_kind == ImplKind::Llm) {
      // The log's size is the seq the next event will get, so the request id and outcome can name
      // the event before it exists: "t3-1" for event 1. Nothing may be appended between here and
      // append() below.
      const std::uint64_t seq = engine_.events.size();
      OpPayload op = op_payload(fn, call, selector);
      op.t3 = T3Meta{"unconfigured", "t3-" + std::to_string(seq), std::nullopt};
      append(std::move(op), span, EventStatus::Pending);
      // When confirmation is needed, ConfirmRequired reports this seq instead.
      if (!needs_confirmation_) outcomes_.push_back(Outcome{Outcome::T3Pending{seq}});
      return std::nullopt;
    }
    if (fn.name == "mark") {
      const std::string name = argument_text(call, "name");
      if (doc.markers.contains(name)) outcomes_.push_back(Outcome{Outcome::MarkerOverwritten{name}});
      // The position is the number of session tokens, so the marker sits behind the last one: with
      // tokens 0 to 3 it is 4. The doc tested above was folded before this call, so a name counts
      // as overwritten if it was already in use then.
      seqs_.push_back(engine_.append_event(EventKind::Marker, EventPayload{EventPayload::Marker{name, engine_.tokens.size()}},
                                          std::nullopt, status()));
      return std::nullopt;
    }
    const OperationInput input{engine_, call, doc, range, mask, sentence_starts, outcomes_};
    // On an error this target gets no event, while events of earlier targets remain.
    auto result = run_builtin_operation(fn.name, input);
    if (!result) return result.error();
    if (result->own) outcomes_.push_back(std::move(*result->own));
    OpPayload op = op_payload(fn, call, selector);
    // May be empty, for instance when the selector matches no word; the op is appended all the
    // same, so the command is on record.
    op.result_patch = std::move(result->patches);
    append(std::move(op), span, status());
    return std::nullopt;
  }

  // Fills what all ops have in common and leaves result_patch and t3 to the caller. The selector
  // passed in is the one in effect, so an ignored selector is not recorded.
  OpPayload op_payload(const FunctionSpec& fn, const Call& call, const std::optional<Selector>& selector) const {
    OpPayload op;
    op.function = fn.name;
    op.args = call.args;
    op.chain_id = chain_id_;
    op.plan_id = engine_.plan_id;
    op.scope_phrase = scope_ ? scope_label(*scope_) : "point";
    op.selector = selector;
    op.tier = fn.tier;
    return op;
  }

  void append(OpPayload op, const std::optional<TokenRange>& span, EventStatus event_status) {
    seqs_.push_back(engine_.append_event(EventKind::Op, EventPayload{std::move(op)}, span, event_status));
  }

  Engine& engine_;
  const Invocation& invocation_;
  std::vector<Call> chain_;
  std::optional<ScopePhrase> scope_;
  std::vector<Target> targets_;
  std::optional<std::string> chain_id_;
  bool needs_confirmation_ = false;
  // Seqs of the events this run appended, in order; they end up in pending_confirm or in Applied.
  std::vector<std::uint64_t> seqs_;
  Outcomes outcomes_;
};

// Just an invocation goes through the pipeline above; the other statements are answered directly.
// Saving to a variable and adding to one share save_variable(), told apart by the last argument.
std::vector<Outcome> Engine::execute(const Statement& statement) {
  return std::visit(
      Overloaded{
          [&](const Invocation& invocation) { return InvocationRun(*this, invocation).run(); },
          [&](const Statement::Intent& intent) {
            // Trimmed first, so an intent of white space alone counts as empty.
            std::string text(trim_white_space(intent.text));
            if (text.empty()) return single(Outcome{Outcome::EmptyIntent{}});
            return single(Outcome{Outcome::IntentCaptured{std::move(text)}});
          },
          [&](const Statement::Define& define) {
            // An existing macro of that name is replaced. The chain is stored unexpanded, so the
            // names in it are looked up when the macro runs.
            user_macros.insert_or_assign(define.name, define.chain);
            return single(Outcome{Outcome::MacroDefined{define.name}});
          },
          [&](const Statement::DefineThat& define) {
            if (!last_program) return single(Outcome{Outcome::NoProgramToReference{}});
            // Stores a copy, so later changes to last_program do not reach the macro.
            user_macros.insert_or_assign(define.name, *last_program);
            return single(Outcome{Outcome::MacroDefined{define.name}});
          },
          [&](const ControlKind& control) { return run_control(*this, control); },
          [&](const BlockCommand& command) { return run_block(*this, command); },
          [&](const Statement::SaveVar& save) { return save_variable(save.scope, save.name, false); },
          [&](const Statement::AddToVar& add) { return save_variable(add.scope, add.name, true); },
          [&](const Statement::SetDerived& derived) { return set_derived(derived.name, derived.chain, derived.scope); },
          [&](const Statement::SaveTemplate& save) { return save_template(*this, save.name); },
      },
      statement.value);
}

std::vector<std::uint64_t> Engine::close_open_headings() {
  // The open blocks are read from this one fold while the loop appends the closing events. Blocks
  // of other kinds, such as lists, stay open.
  const auto doc = folded();
  std::vector<std::uint64_t> seqs;
  for (const OpenBlock& block : doc->open_blocks) {
    if (block.kind.kind != BlockKind::Heading) continue;
    seqs.push_back(append_event(EventKind::BlockClose, EventPayload{EventPayload::BlockClose{block.block_id}},
                                std::nullopt, EventStatus::Applied));
  }
  return seqs;
}

// Drops a seq only when it is a tier 3 op. Markers, block closes and seqs past the end of the log
// are kept: with a tier 3 op at 4 in a log of 5 events, {3, 4, 99} gives {3, 99}.
std::vector<std::uint64_t> Engine::without_language_model_ops(const std::vector<std::uint64_t>& seqs) const {
  std::vector<std::uint64_t> out;
  for (std::uint64_t seq : seqs) {
    const OpPayload* op = seq < events.size() ? std::get_if<OpPayload>(&events[seq].payload.value) : nullptr;
    if (op == nullptr || op->tier != 3) out.push_back(seq);
  }
  return out;
}


}  // namespace quillon
