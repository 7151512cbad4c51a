#include "engine/templates.h"

#include <algorithm>
#include <utility>

#include "engine/builtin_ops.h"
#include "engine/variables.h"
#include "model/words.h"
#include "transforms/text_transforms.h"

namespace quillon {
namespace {

// The id the next block_open event carries: it names the seq that event is about to receive.
std::string next_block_id(const Engine& engine) { return "blk-" + std::to_string(engine.events.size()); }

std::uint64_t append_applied(Engine& engine, EventKind kind, EventPayload payload) {
  return engine.append_event(kind, std::move(payload), std::nullopt, EventStatus::Applied);
}

std::optional<BlockKind> slot_block_kind(const std::optional<std::string>& block) {
  if (!block) return std::nullopt;
  if (*block == "numbered") return BlockKind(BlockKind::Numbered);
  if (*block == "check") return BlockKind(BlockKind::Check);
  if (*block == "list") return BlockKind(BlockKind::List);
  if (*block == "code") return BlockKind(BlockKind::Code);
  return std::nullopt;
}

// Heading words are timed like typed text so that the fold starts a paragraph at the heading.
void push_heading_words(Engine& engine, const std::vector<std::string_view>& words) {
  for (std::size_t k = 0; k < words.size(); ++k) {
    const std::uint64_t start =
        engine.clock_ms +
        (k == 0 ? engine.pause_rules.paragraph_gap_ms + Engine::kTypedTextLeadMs : Engine::kTypedWordPauseMs);
    const std::uint64_t end = start + Engine::kWordMs;
    engine.push_token(std::string(words[k]), start, end, engine.utterance_counter);
    engine.clock_ms = end;
  }
  ++engine.utterance_counter;
}

std::vector<std::string> slot_names(const std::vector<TemplateSlot>& slots) {
  std::vector<std::string> names;
  names.reserve(slots.size());
  for (const TemplateSlot& slot : slots) names.push_back(slot.name);
  return names;
}

bool region_is_open(const DocView& doc, const std::string& name) {
  const auto it = doc.variables.find(name);
  if (it == doc.variables.end()) return false;
  const auto* region = std::get_if<VarEntry::Region>(&it->second.value);
  return region != nullptr && !region->closed;
}

bool block_is_open(const DocView& doc, const std::string& block_id) {
  return std::any_of(doc.open_blocks.begin(), doc.open_blocks.end(),
                     [&](const OpenBlock& block) { return block.block_id == block_id; });
}

}  // namespace

std::optional<std::string> parse_none_auto_spec(const TemplateSlot& slot) {
  if (slot.heading.empty() || slot.heading == "none") return std::nullopt;
  if (slot.heading != "auto") return slot.heading;
  std::string text;
  for (std::string_view word : split_words(slot.name)) {
    if (!text.empty()) text += ' ';
    text += capitalize_first(word);
  }
  return text;
}

std::uint64_t open_template_slot(Engine& engine, const TemplateSlot& slot) {
  // A heading of white space alone would only leave an empty heading block behind.
  if (const auto heading = parse_none_auto_spec(slot)) {
    const auto words = split_words(*heading);
    if (!words.empty()) {
      const std::uint8_t level = std::clamp<std::uint8_t>(slot.level, 1, 3);
      const std::string id = next_block_id(engine);
      append_applied(engine, EventKind::BlockOpen, EventPayload{EventPayload::BlockOpen{BlockKind::heading(level), id}});
      push_heading_words(engine, words);
      append_applied(engine, EventKind::BlockClose, EventPayload{EventPayload::BlockClose{id}});
    }
  }

  std::optional<std::string> opened_block;
  if (const auto kind = slot_block_kind(slot.block)) {
    opened_block = next_block_id(engine);
    append_applied(engine, EventKind::BlockOpen, EventPayload{EventPayload::BlockOpen{*kind, *opened_block}});
  }

  std::optional<FlowUpdate> saved_flow;
  if (slot.flow) {
    const FlowState before = engine.folded()->flow;
    append_applied(engine, EventKind::Flow, EventPayload{*slot.flow});
    FlowUpdate saved;
    if (slot.flow->breaks) saved.breaks = before.breaks;
    if (slot.flow->literal) saved.literal = before.literal;
    if (slot.flow->numbers) saved.numbers = before.numbers;
    saved_flow = saved;
  }

  if (engine.active_template) {
    engine.active_template->open_block = std::move(opened_block);
    engine.active_template->saved_flow = std::move(saved_flow);
  }
  return append_applied(engine, EventKind::Variable, EventPayload{VarAction{VarAction::Open{slot.name}}});
}

std::vector<Outcome> save_template(Engine& engine, const std::string& name) {
  auto checked = check_variable_name(engine, name);
  if (!checked) return {checked.error()};
  const std::string template_name = std::move(checked).value();

  const auto doc = engine.folded();
  // The map walks names in order, so a stable sort by start keeps equal starts in name order.
  std::vector<std::pair<std::uint64_t, std::string>> regions;
  for (const auto& [var_name, entry] : doc->variables) {
    if (const auto* region = std::get_if<VarEntry::Region>(&entry.value)) regions.emplace_back(region->start_tok, var_name);
  }
  if (regions.empty()) return {Outcome{Outcome::TemplateEmpty{}}};
  std::stable_sort(regions.begin(), regions.end(), [](const auto& a, const auto& b) { return a.first < b.first; });

  std::vector<TemplateSlot> slots;
  std::vector<std::string> names;
  for (auto& [start, region_name] : regions) {
    TemplateSlot slot;
    slot.name = region_name;
    slot.heading = "auto";
    slot.level = 2;
    slots.push_back(std::move(slot));
    names.push_back(std::move(region_name));
  }
  engine.templates.insert_or_assign(template_name, std::move(slots));
  return {Outcome{Outcome::TemplateSaveRequested{template_name, std::move(names)}}};
}

Result<Engine::VariableActionResult, Outcome> template_apply(Engine& engine, const Call& call) {
  std::string name;
  const auto words = phrase_words(argument_text(call, "name"));
  for (std::size_t i = 0; i < words.size(); ++i) name += (i == 0 ? "" : " ") + words[i];

  const auto stored = engine.templates.find(name);
  if (stored == engine.templates.end()) return make_error(Outcome{Outcome::UnknownTemplate{name}});
  // The engine never saves an empty template, but the application may load one: there is no first
  // slot to open, so nothing starts and a running template is left as it was.
  if (stored->second.empty()) return Engine::VariableActionResult{std::nullopt, {Outcome{Outcome::TemplateEmpty{}}}};

  // A run in progress is dropped as it stands: its open region and block stay open for the user.
  engine.active_template = TemplateRun{name, stored->second, std::nullopt, 1, std::nullopt};
  const TemplateSlot first = engine.active_template->slots.front();
  const std::uint64_t seq = open_template_slot(engine, first);
  return Engine::VariableActionResult{
      seq, {Outcome{Outcome::TemplateStarted{name, slot_names(engine.active_template->slots), first.name}}}};
}

Result<Engine::VariableActionResult, Outcome> template_next(Engine& engine) {
  if (!engine.active_template) return make_error(Outcome{Outcome::NoActiveTemplate{}});
  TemplateRun& run = *engine.active_template;
  const std::uint64_t total = run.slots.size();

  if (run.index >= 1 && run.index <= total) {
    const TemplateSlot& slot = run.slots[run.index - 1];
    if (region_is_open(*engine.folded(), slot.name)) {
      append_applied(engine, EventKind::Variable, EventPayload{VarAction{VarAction::CloseRegion{slot.name}}});
    }
    // The user may have closed the slot's block already; closing it twice would close nothing real.
    if (run.open_block && block_is_open(*engine.folded(), *run.open_block)) {
      append_applied(engine, EventKind::BlockClose, EventPayload{EventPayload::BlockClose{*run.open_block}});
    }
    if (run.saved_flow) append_applied(engine, EventKind::Flow, EventPayload{*run.saved_flow});
  }
  run.open_block.reset();
  run.saved_flow.reset();

  // An index outside the slots (a run the application handed in) ends the run like the last slot.
  if (run.index >= 1 && run.index < total) {
    ++run.index;
    const TemplateSlot slot = run.slots[run.index - 1];
    const std::uint64_t index = run.index;
    const std::uint64_t seq = open_template_slot(engine, slot);
    return Engine::VariableActionResult{seq, {Outcome{Outcome::TemplateNext{slot.name, index, total}}}};
  }
  std::string name = std::move(run.name);
  engine.active_template.reset();
  return Engine::VariableActionResult{std::nullopt, {Outcome{Outcome::TemplateDone{std::move(name)}}}};
}

}  // namespace quillon
