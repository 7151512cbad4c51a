/*
 * Keeps the words and the event log of a session and derives the document from them by folding.
 * Words and events are added at the end; of a logged event only the status changes later, through
 * cancel_pending, which also drops the checkpoints that saw the old status. append_event takes
 * checkpoints at intervals, current_log_state replays the log from the newest one, and folded
 * caches the document and extends it where it can. Views, formed text and parser contexts read
 * from that cache or from the replayed log.
 */
#include "engine/engine.h"

#include <algorithm>
#include <cassert>
#include <set>

#include "fold/fold.h"
#include "model/words.h"
#include "render/plain_text.h"
#include "util/overloaded.h"
#include "util/siphash.h"

namespace quillon {

Engine::Engine() : registry(load_canonical_registry()) {
  lists.emplace("fillers", enabled_filler_words(load_canonical_fillers().fillers));
}

Engine Engine::restore(std::vector<Token> tokens, std::vector<Event> events,
                       std::map<std::string, std::vector<Call>> macros) {
  // Nothing stays Pending in a restored log: the new engine starts with no list of steps awaiting
  // confirmation, so such a step could no longer be answered.
  for (Event& event : events) {
    if (event.status != EventStatus::Pending) continue;
    const auto* op = std::get_if<OpPayload>(&event.payload.value);
    event.status = op != nullptr && op->tier == 3 ? EventStatus::Failed : EventStatus::Cancelled;
  }
  Engine engine;
  // Read before the moves below empty the vectors. A last token of utterance 7 ending at 1100 sets
  // the clock to 1100 and gives the next typed text utterance 8.
  if (!tokens.empty()) {
    engine.clock_ms = tokens.back().t_end_ms;
    engine.utterance_counter = tokens.back().utterance_id + 1;
  }
  engine.chain_counter = events.size();
  engine.tokens = std::move(tokens);
  engine.events = std::move(events);
  engine.user_macros = std::move(macros);
  return engine;
}

Engine Engine::clone() const {
  Engine copy(*this);
  // The copy starts without derived state and folds its own document on first use. folding_ is
  // cleared so that a copy made during a fold does not trip the assert in folded.
  copy.checkpoints.clear();
  copy.plan_id.reset();
  copy.catalogue_cache.reset();
  copy.fold_cache_ = FoldCache{};
  copy.folding_ = false;
  return copy;
}

// Leaves clock_ms and utterance_counter alone; a caller who wants them to advance has to do it, as
// push_typed_text does.
void Engine::push_token(std::string text, std::uint64_t t_start_ms, std::uint64_t t_end_ms,
                        std::uint64_t utterance_id) {
  Token token;
  // Token texts reach renderers and stored JSON: invalid UTF-8 stops here.
  token.text = to_valid_utf8(std::move(text));
  token.seq = tokens.size();
  token.t_start_ms = std::min(t_start_ms, kMaxClockMs);
  token.t_end_ms = std::min(t_end_ms, kMaxClockMs);
  token.utterance_id = utterance_id;
  tokens.push_back(std::move(token));
}

void Engine::push_typed_text(std::string_view text) {
  const auto words = split_words(text);
  if (words.empty()) return;
  std::uint64_t utterance = utterance_counter;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The first word pauses for the paragraph gap plus a lead, which sets typed text apart from
    // what came before; capping the gap first keeps a huge setting from overflowing the sum.
    const std::uint64_t pause =
        i == 0 ? std::min(pause_rules.paragraph_gap_ms, kMaxPauseMs) + kTypedTextLeadMs : kTypedWordPauseMs;
    const WordTimes times = time_next_word(pause);
    // Splits the text only if the utterance gap is no longer than the typed pause: three words
    // from counter 5 then get utterances 5, 6 and 7 and leave 8 as the counter. Otherwise all get
    // 5 and the counter becomes 6.
    if (i > 0 && pause >= pause_rules.utterance_gap_ms) ++utterance;
    push_token(std::string(words[i]), times.start, times.end, utterance);
  }
  utterance_counter = utterance + 1;
}

Engine::WordTimes Engine::time_next_word(std::uint64_t pause_ms) {
  // Stops at kMaxClockMs instead of wrapping, so the clock does not run backwards. b must not
  // exceed kMaxClockMs, or the subtraction itself would wrap.
  const auto add = [](std::uint64_t a, std::uint64_t b) { return a >= kMaxClockMs - b ? kMaxClockMs : a + b; };
  const std::uint64_t start = add(std::min(clock_ms, kMaxClockMs), std::min(pause_ms, kMaxPauseMs));
  clock_ms = add(start, kWordMs);
  return {start, clock_ms};
}

std::uint64_t Engine::append_event(EventKind kind, EventPayload payload, std::optional<TokenRange> span,
                                   EventStatus status) {
  const std::uint64_t seq = events.size();
  const std::vector<std::uint64_t>* targets = nullptr;
  if (const auto* undo = std::get_if<EventPayload::Undo>(&payload.value)) targets = &undo->target_event_seqs;
  if (const auto* redo = std::get_if<EventPayload::Redo>(&payload.value)) targets = &redo->target_event_seqs;
  // A checkpoint at or after a target was built before this undo or redo changed that target's
  // effect. With checkpoints at 9 and 19, an Undo of 12 drops 19, and the next replay starts from
  // 9.
  if (targets != nullptr && !targets->empty()) {
    drop_checkpoints_from(*std::min_element(targets->begin(), targets->end()));
  }

  Event event;
  event.seq = seq;
  event.kind = kind;
  event.payload = std::move(payload);
  event.span = span;
  event.status = status;
  event.created_at = 0;
  event.watermark = tokens.size();
  events.push_back(std::move(event));

  if ((seq + 1) % kCheckpointEvery == 0) {
    // Built from the start of the log, not from the previous checkpoint, so that a checkpoint never
    // inherits a state that a later status change made stale.
    EventLogState state;
    for (const Event& e : events) event_log_apply(state, e);
    // Keeps one checkpoint per seq, which the strict order in checkpoints_in_order demands.
    std::erase_if(checkpoints, [&](const FoldCheckpoint& c) { return c.seq == seq; });
    checkpoints.push_back(FoldCheckpoint{seq, std::move(state)});
    std::stable_sort(checkpoints.begin(), checkpoints.end(),
                     [](const FoldCheckpoint& a, const FoldCheckpoint& b) { return a.seq < b.seq; });
    if (checkpoints.size() > kMaxCheckpoints) {
      checkpoints.erase(checkpoints.begin(), checkpoints.end() - static_cast<std::ptrdiff_t>(kMaxCheckpoints));
    }
  }
  assert(checkpoints_in_order());
  return seq;
}

// Sets whatever status it is given; confirm passes Applied. Checkpoints from the lowest seq on
// were built with the old status and have to go, or current_log_state would replay from a stale
// state.
void Engine::cancel_pending(const std::vector<std::uint64_t>& seqs, EventStatus status) {
  if (seqs.empty()) return;
  drop_checkpoints_from(*std::min_element(seqs.begin(), seqs.end()));
  for (std::uint64_t seq : seqs) {
    if (seq < events.size()) events[seq].status = status;
  }
}

void Engine::drop_checkpoints_from(std::uint64_t seq) {
  std::erase_if(checkpoints, [&](const FoldCheckpoint& c) { return c.seq >= seq; });
}

namespace {

// Seqs and statuses of the log: any appended event or status change alters it.
void hash_events(SipHasher& hasher, const std::vector<Event>& events, std::size_t from, std::size_t to) {
  // Payloads are not part of the hash, so a payload must not be changed once logged: folded would
  // keep serving the old document.
  for (std::size_t i = from; i < to; ++i) {
    hasher.write_u64_le(events[i].seq);
    hasher.write_u8(static_cast<std::uint8_t>(events[i].status));
  }
}

}  // namespace

bool Engine::checkpoints_in_order() const {
  const bool increasing = std::adjacent_find(checkpoints.begin(), checkpoints.end(),
                                             [](const FoldCheckpoint& a, const FoldCheckpoint& b) {
                                               return a.seq >= b.seq;
                                             }) == checkpoints.end();
  return increasing && checkpoints.size() <= kMaxCheckpoints;
}

EventLogState Engine::current_log_state() const {
  assert(checkpoints_in_order());
  if (events.empty()) return {};
  const std::uint64_t last = events.back().seq;
  for (auto it = checkpoints.rbegin(); it != checkpoints.rend(); ++it) {
    if (it->seq > last) continue;
    EventLogState state = it->state;
    // With a checkpoint at 9 and 14 events, only 10 to 13 are applied. This uses the seq as an
    // index into the log.
    for (std::size_t seq = it->seq + 1; seq < events.size(); ++seq) event_log_apply(state, events[seq]);
    return state;
  }
  EventLogState state;
  for (const Event& event : events) event_log_apply(state, event);
  return state;
}

bool Engine::cache_is_current(std::uint64_t hash) const {
  // Words are compared by count alone, which holds as long as stored words are not edited in
  // place.
  const FoldCache& cache = fold_cache_;
  return cache.doc && cache.token_count == tokens.size() && cache.event_count == events.size() &&
         cache.event_hash == hash && cache.paragraph_gap == pause_rules.paragraph_gap_ms;
}

Engine::LogKey Engine::log_key() const {
  const FoldCache& cache = fold_cache_;
  // One pass over the log gives both the hash of the part the cache folded and the whole hash.
  const std::size_t folded_events = cache.doc ? std::min<std::size_t>(cache.event_count, events.size()) : 0;
  SipHasher hasher = SipHasher::sip13();
  hash_events(hasher, events, 0, folded_events);
  LogKey key;
  // Finishes a copy, so that the hasher itself can go on. With 5 events in the cache and 8 in the
  // log, events 0 to 4 decide this flag and 5 to 7 complete the hash.
  key.folded_events_unchanged =
      cache.doc && cache.event_count <= events.size() && SipHasher(hasher).finish() == cache.event_hash;
  hash_events(hasher, events, folded_events, events.size());
  key.hash = hasher.finish();
  return key;
}

bool Engine::cache_extends(const LogKey& key) const {
  const FoldCache& cache = fold_cache_;
  return key.folded_events_unchanged && cache.token_count <= tokens.size() &&
         can_extend_fold(cache.continuation, tokens, events, pause_rules.paragraph_gap_ms);
}

std::shared_ptr<const DocView> Engine::folded() const { return folded(log_key()); }

// Returns the cached document if it is current, else extends it, else folds afresh. Although
// const, it rewrites the cache, so calls on one engine must not overlap. A caller may hold the
// returned pointer, at the price of one document copy at the next extension.
std::shared_ptr<const DocView> Engine::folded(const LogKey& key) const {
  assert(!folding_ && "Engine::folded entered again while refolding");
  FoldCache& cache = fold_cache_;
  if (cache_is_current(key.hash)) return cache.doc;

  folding_ = true;
  const std::uint64_t gap = pause_rules.paragraph_gap_ms;
  if (cache_extends(key)) {
    // A document someone holds stays as it is: they get no part of the extension.
    if (cache.doc.use_count() > 1) cache.doc = std::make_shared<DocView>(*cache.doc);
    extend_fold(*cache.doc, cache.continuation, tokens, events);
  } else {
    cache.doc = std::make_shared<DocView>(fold_document(tokens, current_log_state(), events.size(), gap, cache.continuation));
  }
  cache.token_count = tokens.size();
  cache.event_count = events.size();
  cache.event_hash = key.hash;
  cache.paragraph_gap = gap;
  folding_ = false;
  return cache.doc;
}

DocumentFacts Engine::document_facts() const {
  // The facts depend on the events only: a cached document of the same log holds them already, and
  // one that can be carried forward gets them at the cost of the new words and events.
  const FoldCache& cache = fold_cache_;
  const LogKey key = log_key();
  if (cache.doc && cache.event_count == events.size() && cache.event_hash == key.hash) {
    return DocumentFacts{cache.doc->variables, cache.doc->open_blocks, cache.doc->flow};
  }
  if (cache_extends(key)) {
    const std::shared_ptr<const DocView> doc = folded(key);
    return DocumentFacts{doc->variables, doc->open_blocks, doc->flow};
  }
  // No cached document helps here, so the facts come from the log alone, without folding any
  // words. The qualifier picks the free function, which the member of the same name hides.
  return quillon::document_facts(current_log_state());
}

ParserContext Engine::parser_context(ParseInput input) const {
  PauseRules rules = pause_rules;
  // Strictness needs both the engine's setting and spoken input, so it can be switched off here
  // but not on.
  rules.strict_wake = pause_rules.strict_wake && input == ParseInput::RecognisedWords;
  ParserContext context(registry, rules);
  context.user_macros = user_macros;

  const DocumentFacts facts = document_facts();
  const auto has_open_block = [&](BlockKind::Kind kind) {
    return std::any_of(facts.open_blocks.begin(), facts.open_blocks.end(),
                       [&](const OpenBlock& b) { return b.kind.kind == kind; });
  };
  context.verbatim_open = has_open_block(BlockKind::Verbatim);
  if (input == ParseInput::RecognisedWords) {
    context.has_pauses = true;
    context.code_open = has_open_block(BlockKind::Code);
    context.literal_on = facts.flow.literal;
  } else {
    context.allow_quotes = true;
  }
  context.build_phrase_lists(facts.variables);
  return context;
}

// Hands out a full copy, unaffected by later words and events; folded shares the document instead.
DocView Engine::view() const { return *folded(); }

std::string Engine::formed_text() const { return render_plain_text(folded()->runs); }

std::vector<FlowFrame> Engine::open_flow_frames() const {
  std::vector<FlowFrame> open;
  const auto mark_of = [](const Event& event) -> const FlowFrameMark* {
    const auto* update = std::get_if<FlowUpdate>(&event.payload.value);
    return update != nullptr && update->frame ? &*update->frame : nullptr;
  };
  // Most sessions never open a frame: spare them the log replay.
  if (std::none_of(events.begin(), events.end(), mark_of)) return open;
  const std::set<std::uint64_t> undone = current_log_state().undone;
  for (const Event& event : events) {
    const FlowFrameMark* mark = mark_of(event);
    // An undone Close is skipped like any other event, which leaves its frame open again; an
    // undone Open adds no frame.
    if (mark == nullptr || event.status != EventStatus::Applied || undone.contains(event.seq)) continue;
    std::visit(Overloaded{
                   [&](const FlowFrameMark::Open& o) {
                     open.push_back(FlowFrame{event.seq, FlowUpdate{o.breaks, o.literal, o.numbers}});
                   },
                   [&](const FlowFrameMark::Close& c) {
                     // Matches by the opening event and not by nesting: after opens at 4 and 7,
                     // closing 4 leaves 7.
                     std::erase_if(open, [&](const FlowFrame& frame) { return frame.opened_by == c.opened_by; });
                   },
               },
               mark->value);
  }
  return open;
}

// Lists the steps in log order, which cancel relies on to find the newest at the back. Steps in
// pending_confirm are left out until confirm empties that list.
std::vector<std::uint64_t> Engine::pending_t3_seqs() const {
  std::vector<std::uint64_t> out;
  for (const Event& event : events) {
    if (event.status != EventStatus::Pending) continue;
    const auto* op = std::get_if<OpPayload>(&event.payload.value);
    if (op == nullptr || op->tier != 3) continue;
    if (std::find(pending_confirm.begin(), pending_confirm.end(), event.seq) != pending_confirm.end()) continue;
    out.push_back(event.seq);
  }
  return out;
}

}  // namespace quillon
