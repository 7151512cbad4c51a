#include "engine/event_text.h"

#include <algorithm>
#include <memory>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "engine/engine.h"
#include "engine/llm_hooks.h"

namespace quillon {
namespace {

// Seqs are indices today, but a restored log is not obliged to keep them so: look the seq up.
template <typename Events>
auto find_event(Events& events, std::uint64_t seq) {
  return std::find_if(events.begin(), events.end(), [seq](const Event& e) { return e.seq == seq; });
}

}  // namespace

std::optional<std::string> event_text(const Engine& engine, std::uint64_t seq) {
  const auto it = find_event(engine.events, seq);
  if (it == engine.events.end() || !it->span) return std::nullopt;
  const TokenRange span = *it->span;
  // The shared document is the same snapshot a view would copy.
  const std::shared_ptr<const DocView> doc = engine.folded();
  std::string text;
  bool first = true;
  for (const DocToken& token : doc->tokens) {
    if (token.seq < span.start_tok || token.seq > span.end_tok) continue;
    if (!first) text += ' ';
    text += token.text;
    first = false;
  }
  return text;
}

namespace {

// Settles the pending op `seq` with the one patch `make_patch` builds for its span, recording `after`
// as the text it now shows.
template <typename MakePatch>
void settle_event(Engine& engine, std::uint64_t seq, std::string after, const MakePatch& make_patch) {
  const auto it = find_event(engine.events, seq);
  if (it == engine.events.end() || !it->span || it->status != EventStatus::Pending) return;
  auto* op = std::get_if<OpPayload>(&it->payload.value);
  if (op == nullptr) return;
  // Read before anything changes, while the document still shows the old span.
  const std::string before = event_text(engine, seq).value_or(std::string());

  op->result_patch = {make_patch(*it->span)};
  if (op->t3) {
    // nlohmann's default object is key-ordered, so "after" precedes "before". Model replies and
    // token texts are not guaranteed valid UTF-8; the diff replaces bad bytes rather than throw.
    nlohmann::json diff = nlohmann::json::object();
    diff["after"] = std::move(after);
    diff["before"] = before;
    op->t3->diff = diff.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  }
  it->status = EventStatus::Applied;
  engine.drop_checkpoints_from(seq);
}

}  // namespace

void edit_event_text(Engine& engine, std::uint64_t seq, std::string_view text) {
  settle_event(engine, seq, std::string(text), [text](const TokenRange& span) {
    return PatchAction{PatchAction::ReplaceSpan{span.start_tok, span.end_tok, std::string(text)}};
  });
}

void edit_event_rich(Engine& engine, std::uint64_t seq, const std::vector<RichPart>& parts) {
  settle_event(engine, seq, rich_parts_plain_text(parts), [&parts](const TokenRange& span) {
    return PatchAction{PatchAction::ReplaceSpanRich{span.start_tok, span.end_tok, parts}};
  });
}

}  // namespace quillon
