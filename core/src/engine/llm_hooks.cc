/*
 * Answers questions about recorded events and turns parts of a session into text or JSON, reading
 * the engine only through const references. The event questions build on each other: a seq is
 * searched in the event list, its op payload gives a function name, the registry gives that
 * function's impl, and the prompt name found there decides whether the template arguments are read
 * at all. The other functions need no engine and work on the values passed to them.
 */
#include "engine/llm_hooks.h"

#include <algorithm>
#include <array>
#include <variant>

#include "engine/engine.h"
#include "model/words.h"
#include "transforms/text_transforms.h"
#include "util/overloaded.h"

namespace quillon {
namespace {

constexpr std::string_view kLlmPrefix = "llm:";
// Indexed by the numeric block kind, so the order here must stay that of the BlockKind numbers.
constexpr std::array<std::string_view, 11> kBlockKindNames = {
    "Quote", "List", "Verbatim", "Numbered", "Check", "Code", "Heading", "Divider", "Bold", "Italic", "Strike"};

// Searches by seq instead of using it as an index. The pointer leads into engine.events, so use it
// before that list changes.
const OpPayload* op_of_event(const Engine& engine, std::uint64_t seq) {
  const auto it = std::find_if(engine.events.begin(), engine.events.end(),
                               [seq](const Event& e) { return e.seq == seq; });
  if (it == engine.events.end()) return nullptr;
  return std::get_if<OpPayload>(&it->payload.value);
}

}  // namespace

std::optional<std::string> t3_impl_of_event(const Engine& engine, std::uint64_t seq) {
  const OpPayload* op = op_of_event(engine, seq);
  if (op == nullptr) return std::nullopt;
  const FunctionSpec* function = engine.registry.lookup(op->function);
  if (function == nullptr || function->impl_kind != ImplKind::Llm) return std::nullopt;
  // Cuts by length without comparing the prefix: "llm:polish_v1" gives "polish_v1", and a bare
  // "llm:" gives an empty string, not nullopt.
  return function->impl.substr(kLlmPrefix.size());
}

std::optional<std::vector<TemplateSlot>> format_as_template(const Engine& engine, std::uint64_t seq) {
  // An empty optional also differs from the literal, so unknown seqs and non-op events leave here.
  // That is why `op` below is used without a null check.
  if (t3_impl_of_event(engine, seq) != "format_as_v1") return std::nullopt;
  const OpPayload* op = op_of_event(engine, seq);
  const auto arg = op->args.find("name");
  if (arg == op->args.end() || std::holds_alternative<ArgValue::Int>(arg->second.value)) return std::nullopt;
  std::string spoken;
  // The Int overload only completes the visit, since numbers have already returned above.
  std::visit(Overloaded{[](const ArgValue::Int&) -> void {}, [&](const auto& text) -> void { spoken = text.text; }},
             arg->second.value);
  // Same word rule as starting a template by voice, so a name finds the same template both ways.
  std::string name;
  bool first = true;
  for (const std::string& word : phrase_words(spoken)) {
    if (!first) name += ' ';
    name += word;
    first = false;
  }
  const std::vector<TemplateSlot>* slots = templates_lookup(engine.templates, name);
  if (slots == nullptr) return std::nullopt;
  return *slots;
}

const std::vector<TemplateSlot>* templates_lookup(const std::map<std::string, std::vector<TemplateSlot>>& templates,
                                                  std::string_view name) {
  const auto it = templates.find(std::string(name));
  return it == templates.end() ? nullptr : &it->second;
}

std::string rich_parts_plain_text(const std::vector<RichPart>& parts) {
  std::string text;
  bool first = true;
  for (const RichPart& part : parts) {
    // The separator is chosen by the part that follows it, and a paragraph break wins over a line
    // break. Flags on the first part have no effect.
    if (!first) text += part.new_para ? "\n\n" : part.new_line ? "\n" : " ";
    first = false;
    const bool divider = std::any_of(part.blocks.begin(), part.blocks.end(),
                                     [](const BlockKind& b) { return b.kind == BlockKind::Divider; });
    text += divider ? std::string_view("\u2014\u2014\u2014") : std::string_view(part.text);
  }
  return text;
}

void variables_catalogue_json(nlohmann::json& out, const std::vector<DocToken>& tokens, const std::string& name,
                              const VarEntry& entry) {
  // The default json object is a key-ordered map, which fixes the member order.
  nlohmann::json item = nlohmann::json::object();
  item["name"] = name;
  std::visit(Overloaded{
                 [&](const VarEntry::Point&) { item["kind"] = "point"; },
                 [&](const VarEntry::Region& r) {
                   item["kind"] = "region";
                   item["open"] = !r.closed;
                   // An open region runs to the end of the document, wherever its end_tok points.
                   item["words"] = static_cast<std::uint64_t>(
                       std::count_if(tokens.begin(), tokens.end(), [&](const DocToken& t) {
                         // Counts tokens present in the view, not the distance between seqs: with
                         // seqs 0, 1, 3, 4, 6, a closed region from 1 to 4 has 3 words.
                         return r.covers(t.seq);
                       }));
                 },
                 [&](const VarEntry::Value& v) {
                   item["kind"] = "value";
                   item["words"] = static_cast<std::uint64_t>(split_words(v.text).size());
                 },
                 [&](const VarEntry::Derived& d) {
                   item["kind"] = "derived";
                   item["program"] = d.program;
                 },
             },
             entry.value);
  out.push_back(std::move(item));
}

std::string display_text(const BlockKind& kind) {
  // The bounds check keeps a number beyond the table from reading past its end.
  const std::string_view name = kind.kind < kBlockKindNames.size() ? kBlockKindNames[kind.kind] : "Unknown";
  if (kind.kind == BlockKind::Heading) return std::string(name) + "(" + std::to_string(kind.level) + ")";
  return std::string(name);
}

}  // namespace quillon
