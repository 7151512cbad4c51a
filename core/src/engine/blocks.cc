// Block statements, block-scoped flow modes, region closes, flow functions and region signals: the
// commands that shape how later dictation forms rather than editing what is there.
#include <algorithm>

#include "engine/builtin_ops.h"
#include "engine/engine.h"
#include "engine/statements.h"
#include "model/words.h"
#include "util/overloaded.h"

namespace quillon {
namespace {

using Outcomes = std::vector<Outcome>;

// Wraps any BlockError reason as the single outcome of a refused command. The callers below return
// it before they append anything, so a refusal leaves the event log as it was.
template <typename Reason>
Outcomes block_error(Reason reason) {
  return {Outcome{Outcome::BlockError{quillon::BlockError{std::move(reason)}}}};
}

// Structural kinds: everything before the inline marks bold, italic and strike.
bool is_structural(const BlockKind& kind) { return kind.kind < BlockKind::Bold; }

// The level counts for headings only: heading 1 and heading 2 are different blocks, which lets a
// subheading get past the already-open check and replace an open heading.
bool same_block(const BlockKind& a, const BlockKind& b) { return a.kind == b.kind && (a.kind != BlockKind::Heading || a.level == b.level); }

// The result points into doc, so it is good only as long as doc is. Null means no block of that
// kind is open.
const OpenBlock* first_open(const DocView& doc, BlockKind::Kind kind) {
  const auto it = std::find_if(doc.open_blocks.begin(), doc.open_blocks.end(),
                               [&](const OpenBlock& b) { return b.kind.kind == kind; });
  return it == doc.open_blocks.end() ? nullptr : &*it;
}

std::uint64_t append_close(Engine& engine, const std::string& block_id) {
  return engine.append_event(EventKind::BlockClose, EventPayload{EventPayload::BlockClose{block_id}}, std::nullopt,
                             EventStatus::Applied);
}

std::uint64_t append_flow(Engine& engine, const FlowUpdate& update) {
  return engine.append_event(EventKind::Flow, EventPayload{update}, std::nullopt, EventStatus::Applied);
}

// Checks every rule first and appends afterwards. Verbatim and code need an empty block stack;
// other kinds must not repeat an open block at any depth.
Outcomes open_block(Engine& engine, const BlockKind& kind) {
  const auto doc = engine.folded();
  std::vector<std::uint64_t> seqs;
  if (kind.kind == BlockKind::Verbatim || kind.kind == BlockKind::Code) {
    if (!doc->open_blocks.empty()) return block_error(quillon::BlockError::VerbatimMustBeTopLevel{});
  } else if (!doc->open_blocks.empty()) {
    for (const OpenBlock& open : doc->open_blocks) {
      if (same_block(open.kind, kind)) return block_error(quillon::BlockError::AlreadyOpen{kind});
    }
    if (is_structural(kind)) {
      const auto structural = std::count_if(doc->open_blocks.begin(), doc->open_blocks.end(),
                                            [](const OpenBlock& b) { return is_structural(b.kind); });
      // Inline marks are not counted. With a quote and a list open, a numbered list is refused,
      // but bold still opens.
      if (structural >= 2) return block_error(quillon::BlockError::DepthExceeded{});
    }
    // A new heading replaces the open one.
    if (kind.kind == BlockKind::Heading) {
      for (const OpenBlock& open : doc->open_blocks) {
        if (open.kind.kind == BlockKind::Heading) seqs.push_back(append_close(engine, open.block_id));
      }
    }
  }
  // Taken after the closes above, so the number matches the open event itself. With a heading
  // opened as event 0, a subheading appends the close as event 1 and then opens "blk-2" as event
  // 2.
  const std::string id = "blk-" + std::to_string(engine.events.size());
  seqs.push_back(engine.append_event(EventKind::BlockOpen, EventPayload{EventPayload::BlockOpen{kind, id}}, std::nullopt,
                                     EventStatus::Applied));
  return {Outcome{Outcome::Applied{std::move(seqs)}}};
}

// Flow frames go before blocks: while any frame is open, a plain close pops the newest frame and
// leaves the blocks alone, even a block opened after it. Only with no frames left does it close
// the innermost block.
Outcomes close_blocks(Engine& engine, bool all) {
  const auto doc = engine.folded();
  std::vector<std::uint64_t> seqs;
  const std::vector<FlowFrame> frames = engine.open_flow_frames();
  const auto close_frame = [&](const FlowFrame& frame) {
    // The frame already holds the values from before it opened, so closing replays them as an
    // ordinary flow update and adds the mark that names the opening event.
    FlowUpdate update = frame.restores;
    update.frame = FlowFrameMark{FlowFrameMark::Close{frame.opened_by}};
    return append_flow(engine, update);
  };
  if (!frames.empty()) {
    if (!all) return {Outcome{Outcome::Applied{{close_frame(frames.back())}}}, Outcome{Outcome::FlowChanged{}}};
    // Both refusals come before the first append, so a refused "close all" does not pop some
    // frames and keep others.
    if (first_open(*doc, BlockKind::Verbatim)) return block_error(quillon::BlockError::VerbatimNeedsNamedClose{});
    if (first_open(*doc, BlockKind::Code)) return block_error(quillon::BlockError::CodeNeedsNamedClose{});
    // Newest first, because nested frames may have changed the same mode. If literal was off and
    // was opened twice, the inner frame restores on and the outer one off; the opposite order
    // would leave it on.
    for (auto it = frames.rbegin(); it != frames.rend(); ++it) seqs.push_back(close_frame(*it));
    for (const OpenBlock& open : doc->open_blocks) seqs.push_back(append_close(engine, open.block_id));
    return {Outcome{Outcome::Applied{std::move(seqs)}}, Outcome{Outcome::FlowChanged{}}};
  }
  if (doc->open_blocks.empty()) return block_error(quillon::BlockError::NoOpenBlock{});
  if (first_open(*doc, BlockKind::Verbatim)) return block_error(quillon::BlockError::VerbatimNeedsNamedClose{});
  if (first_open(*doc, BlockKind::Code)) return block_error(quillon::BlockError::CodeNeedsNamedClose{});
  if (all) {
    for (const OpenBlock& open : doc->open_blocks) seqs.push_back(append_close(engine, open.block_id));
  } else {
    seqs.push_back(append_close(engine, doc->open_blocks.back().block_id));
  }
  return {Outcome{Outcome::Applied{std::move(seqs)}}};
}

// Looks at neither flow frames nor other blocks. It is the way out of verbatim and code, which
// close_blocks refuses to close.
Outcomes close_named(Engine& engine, BlockKind::Kind kind) {
  const auto doc = engine.folded();
  const OpenBlock* open = first_open(*doc, kind);
  if (open == nullptr) {
    // Any kind but verbatim is reported as code, so callers must pass one of these two.
    return kind == BlockKind::Verbatim ? block_error(quillon::BlockError::VerbatimNotOpen{})
                                       : block_error(quillon::BlockError::CodeNotOpen{});
  }
  return {Outcome{Outcome::Applied{{append_close(engine, open->block_id)}}}};
}

// Stores the old value in the same event that sets the new one, so a later close needs no search
// through history. Opening digits while numbers are spoken records Spoken to restore and sets
// Digits; the other fields stay empty in both.
Outcomes open_flow(Engine& engine, FlowKind kind) {
  const FlowState current = engine.folded()->flow;
  FlowFrameMark::Open restores;
  FlowUpdate update;
  switch (kind) {
    case FlowKind::Manual:
      restores.breaks = current.breaks;
      update.breaks = BreakMode::Spoken;
      break;
    case FlowKind::Literal:
      restores.literal = current.literal;
      update.literal = true;
      break;
    case FlowKind::Digits:
      restores.numbers = current.numbers;
      update.numbers = NumberMode::Digits;
      break;
  }
  update.frame = FlowFrameMark{restores};
  return {Outcome{Outcome::Applied{{append_flow(engine, update)}}}, Outcome{Outcome::FlowChanged{}}};
}

// Finds the region to close, by name or as the newest open one, and lists the other open regions
// that start at or after it.
Outcomes close_region(Engine& engine, const std::optional<std::string>& name) {
  const auto doc = engine.folded();
  std::optional<std::string> closing;
  const VarEntry::Region* region = nullptr;
  if (name) {
    const auto it = doc->variables.find(*name);
    if (it == doc->variables.end()) return {Outcome{Outcome::UnknownVariable{*name}}};
    // A variable that is not a region gives null here and is reported like a region that is
    // already closed.
    region = std::get_if<VarEntry::Region>(&it->second.value);
    if (region == nullptr || region->closed) return {Outcome{Outcome::VariableNotOpen{*name}}};
    closing = *name;
  } else {
    // The open region with the greatest start; among equal starts, the later in name order.
    for (const auto& [n, entry] : doc->variables) {
      const auto* r = std::get_if<VarEntry::Region>(&entry.value);
      if (r != nullptr && !r->closed && (region == nullptr || r->start_tok >= region->start_tok)) {
        region = r;
        closing = n;
      }
    }
    if (region == nullptr) return {Outcome{Outcome::NoOpenRegion{}}};
  }
  std::vector<std::string> also_closed;
  for (const auto& [n, entry] : doc->variables) {
    const auto* r = std::get_if<VarEntry::Region>(&entry.value);
    // With "outer" starting at token 0 and "inner" at token 1, both open, closing "outer" lists
    // "inner". An unnamed close can list only regions that share the chosen start, since it picked
    // the greatest.
    if (n != *closing && r != nullptr && !r->closed && r->start_tok >= region->start_tok) also_closed.push_back(n);
  }
  // The event carries the name as given, empty for an unnamed close. The region picked above and
  // the list go only into the outcome.
  const std::uint64_t seq = engine.append_event(
      EventKind::Variable, EventPayload{VarAction{VarAction::CloseRegion{name}}}, std::nullopt, EventStatus::Applied);
  return {Outcome{Outcome::Applied{{seq}}}, Outcome{Outcome::RegionClosed{*closing, std::move(also_closed)}}};
}

}  // namespace

std::vector<Outcome> run_block(Engine& engine, const BlockCommand& command) {
  using B = BlockCommand;
  // The visitor has no catch-all, so a new kind of block command does not compile until it is
  // handled here.
  return std::visit(Overloaded{
                        [&](const B::Open& o) { return open_block(engine, o.block); },
                        [&](const B::Close& c) { return close_blocks(engine, c.all); },
                        [&](const B::CloseVerbatim&) { return close_named(engine, BlockKind::Verbatim); },
                        [&](const B::CloseCode&) { return close_named(engine, BlockKind::Code); },
                        [&](const B::OpenFlow& f) { return open_flow(engine, f.kind); },
                        [&](const B::CloseRegion& r) { return close_region(engine, r.name); },
                    },
                    command.value);
}

// Sets a mode without a frame mark, so a later close has nothing to restore. It adds FlowChanged
// to the caller's outcomes itself and returns the event number for the caller to report.
std::uint64_t run_flow_function(Engine& engine, const FunctionSpec& function, std::vector<Outcome>& outcomes) {
  FlowUpdate update;
  const std::string& name = function.name;
  if (name == "spoken_breaks") {
    update.breaks = BreakMode::Spoken;
  } else if (name == "auto_breaks") {
    update.breaks = BreakMode::Auto;
  } else if (name == "literal_mode") {
    update.literal = true;
  } else if (name == "end_literal") {
    update.literal = false;
  } else if (name == "digits") {
    update.numbers = NumberMode::Digits;
  } else {
    // Every name not listed above lands here and switches numbers to spoken, so the caller must
    // pass flow functions only.
    update.numbers = NumberMode::Spoken;
  }
  const std::uint64_t seq = append_flow(engine, update);
  outcomes.push_back(Outcome{Outcome::FlowChanged{}});
  return seq;
}

// Appends nothing and has no engine to act on: it only turns the call into a request outcome. A
// missing name is allowed for unpin, park and sync, and comes back as an error for the others.
Result<Outcome, Outcome> region_signal(const FunctionSpec& function, const Call& call) {
  std::optional<std::string> name;
  std::string joined;
  const std::string text = argument_text(call, "name");
  // Each word is normalized and joined with a space, so the spoken name does not depend on its
  // original spacing. No words at all leave the name unset.
  for (std::string_view word : split_words(text)) joined += (joined.empty() ? "" : " ") + normalize_token(word);
  if (!joined.empty()) name = joined;
  const std::string& f = function.name;
  if (f == "unpin") return Outcome{Outcome::RegionUnpinRequested{name}};
  if (f == "park") return Outcome{Outcome::RegionParkRequested{name}};
  if (f == "sync") return Outcome{Outcome::RegionSyncRequested{name}};
  if (!name) return make_error(Outcome{Outcome::VariableNameInvalid{"", "a region needs a name"}});
  if (f == "pin") return Outcome{Outcome::RegionPinRequested{*name, false}};
  if (f == "pin_selection") return Outcome{Outcome::RegionPinRequested{*name, true}};
  // Any name not matched above ends up as a focus request.
  return Outcome{Outcome::RegionFocusRequested{*name}};
}

}  // namespace quillon
