// Builders for fold tests: a session of timed words and events, and a compact layout of the result.
#pragma once

#include <string>
#include <vector>

#include "events/event_log.h"
#include "fold/doc_view.h"
#include "model/token.h"
#include "model/words.h"

namespace quillon::testing_support {

// Builds tokens and events whose seqs equal their indexes in the two vectors. The calls return the
// session, so a test chains them in the order in which things are said and done; that order sets
// the word times and the watermarks.
class Session {
 public:
  // Words of one new utterance: the first after `pause_ms` of silence, the rest 120 ms apart.
  Session& say(std::string_view text, std::uint64_t pause_ms = 120, std::uint64_t utterance_step = 1) {
    bool first = true;
    // The first utterance has id 0. A step of 0 continues the previous utterance, and a step of 2
    // leaves a gap in the ids.
    if (!tokens.empty()) utterance_ += utterance_step;
    for (std::string_view word : split_words(text)) {
      Token t;
      t.text = std::string(word);
      t.seq = tokens.size();
      // The silence counts from the end of the previous word. With the default pause, two words
      // run from 120 to 420 and from 540 to 840.
      t.t_start_ms = clock_ + (first ? pause_ms : 120);
      t.t_end_ms = t.t_start_ms + 300;
      t.utterance_id = utterance_;
      clock_ = t.t_end_ms;
      tokens.push_back(std::move(t));
      first = false;
    }
    return *this;
  }

  Session& add(EventPayload payload, EventStatus status = EventStatus::Applied) {
    Event e;
    e.seq = events.size();
    // Must be read before the payload is moved from on the next line.
    e.kind = kind_of(payload);
    e.payload = std::move(payload);
    e.status = status;
    // Number of words said so far: after say("one two") it is 2, and later words do not change it.
    e.watermark = tokens.size();
    events.push_back(std::move(e));
    return *this;
  }

  // Adds the patches as the result of one applied operation; the function name and tier are fixed
  // fillers.
  Session& op(std::vector<PatchAction> patches) {
    OpPayload op;
    op.function = "test";
    op.tier = 1;
    op.result_patch = std::move(patches);
    return add(EventPayload{std::move(op)});
  }

  std::vector<Token> tokens;
  std::vector<Event> events;

 private:
  // End time of the last word in milliseconds, carried from one say() to the next.
  std::uint64_t clock_ = 0;
  std::uint64_t utterance_ = 0;
};

// "¶0 one two ¶1 three / four": each paragraph change shows the new number, each line change "/";
// a divider shows as "---".
inline std::string layout(const DocView& doc) {
  std::string out;
  for (std::size_t i = 0; i < doc.runs.size(); ++i) {
    const DocRun& run = doc.runs[i];
    if (!out.empty()) out += ' ';
    // The paragraph is compared before the line, so a run that changes both shows the ¶ number
    // without a "/". The first run has no predecessor and gets its paragraph number regardless.
    if (i == 0 || run.paragraph != doc.runs[i - 1].paragraph) {
      out += "¶" + std::to_string(run.paragraph) + " ";
    } else if (run.line != doc.runs[i - 1].line) {
      out += "/ ";
    }
    // Only the first mark is looked at, and the text of a divider run is left out of the layout.
    const bool divider = !run.marks.empty() && run.marks[0].kind == BlockKind::Divider;
    out += divider ? "---" : run.text;
  }
  return out;
}

// The shorthands from here on pass their arguments on unchecked, so a test can also build patches
// with odd seqs or ranges.
inline PatchAction hide(std::uint64_t t) { return PatchAction{PatchAction::Hide{t}}; }
inline PatchAction replace(std::uint64_t t, std::string text) { return PatchAction{PatchAction::Replace{t, std::move(text)}}; }
inline PatchAction para_break(std::uint64_t after) { return PatchAction{PatchAction::InsertBreak{BreakKind::Para, after}}; }
inline PatchAction line_break(std::uint64_t after) { return PatchAction{PatchAction::InsertBreak{BreakKind::Line, after}}; }
inline PatchAction wrap(BlockKind b, std::uint64_t from, std::uint64_t to) { return PatchAction{PatchAction::Wrap{b, from, to}}; }
inline PatchAction unwrap(BlockKind b, std::uint64_t from, std::uint64_t to) { return PatchAction{PatchAction::Unwrap{b, from, to}}; }
inline PatchAction replace_span(std::uint64_t from, std::uint64_t to, std::string text) {
  return PatchAction{PatchAction::ReplaceSpan{from, to, std::move(text)}};
}
inline PatchAction replace_rich(std::uint64_t from, std::uint64_t to, std::vector<RichPart> parts) {
  return PatchAction{PatchAction::ReplaceSpanRich{from, to, std::move(parts)}};
}
inline PatchAction move_span(std::uint64_t from, std::uint64_t to, SpanAnchor anchor) {
  return PatchAction{PatchAction::MoveSpan{from, to, anchor}};
}
inline PatchAction insert_text(std::string text, SpanAnchor at) { return PatchAction{PatchAction::InsertText{std::move(text), at}}; }
inline PatchAction set_link(std::uint64_t from, std::uint64_t to, std::string url) {
  return PatchAction{PatchAction::SetLink{from, to, std::move(url)}};
}
inline PatchAction divider(std::uint64_t after) { return PatchAction{PatchAction::Divider{after}}; }
inline PatchAction clear_format(std::uint64_t from, std::uint64_t to) { return PatchAction{PatchAction::ClearFormat{from, to}}; }
// The four anchors give move_span() and insert_text() their target: the start, the end, or a place
// beside a given token.
inline SpanAnchor at_start() { return SpanAnchor{SpanAnchor::Start{}}; }
inline SpanAnchor at_end() { return SpanAnchor{SpanAnchor::End{}}; }
inline SpanAnchor after_tok(std::uint64_t t) { return SpanAnchor{SpanAnchor::AfterTok{t}}; }
inline SpanAnchor before_tok(std::uint64_t t) { return SpanAnchor{SpanAnchor::BeforeTok{t}}; }
// This and the next two build event payloads, not patches, so they go to Session::add() and not
// into op().
inline EventPayload flow(FlowUpdate update) { return EventPayload{update}; }
inline EventPayload open_block(BlockKind kind, std::string id) { return EventPayload{EventPayload::BlockOpen{kind, std::move(id)}}; }
inline EventPayload close_block(std::string id) { return EventPayload{EventPayload::BlockClose{std::move(id)}}; }

}  // namespace quillon::testing_support
