// Variable commands, values and placement: the functions Engine::variable_action dispatches, the
// save-as, add-to and set-derived statements, and derived values.
#include "engine/variables.h"

#include <algorithm>
#include <limits>
#include <set>

#include "engine/builtin_ops.h"
#include "engine/engine.h"
#include "engine/scope_label.h"
#include "engine/templates.h"
#include "model/words.h"
#include "registry/render_calls.h"
#include "resolve/scope_resolution.h"
#include "util/overloaded.h"

namespace quillon {
namespace {

using Action = Result<Engine::VariableActionResult, Outcome>;
// Stands in as the end of a region that is still open. Being the largest seq, it lets range
// comparisons treat an open region as one that reaches past every token, with no special case.
constexpr std::uint64_t kOpenEnd = std::numeric_limits<std::uint64_t>::max();
// Limits how deeply derived values may refer to one another: with eight names already in progress,
// the next is refused.
constexpr std::size_t kMaxDerivedDepth = 8;

Outcome unknown_variable(std::string name) { return Outcome{Outcome::UnknownVariable{std::move(name)}}; }
Outcome not_a_region(std::string name) { return Outcome{ResolveError{ResolveError::NotARegion{std::move(name)}}}; }
Outcome nothing_to_act_on() { return Outcome{ResolveError{ResolveError::NothingToActOn{}}}; }

// An empty seq means that the call appended no event, as with goto and list.
Action done(std::optional<std::uint64_t> seq, std::vector<Outcome> outcomes = {}) {
  return Engine::VariableActionResult{seq, std::move(outcomes)};
}

// The name must already be normalised, since the lookup is exact. The pointer leads into the view
// and is valid only as long as that view lives.
const VarEntry* find_variable(const DocView& view, const std::string& name) {
  const auto it = view.variables.find(name);
  return it == view.variables.end() ? nullptr : &it->second;
}

// The end is inclusive: a token whose seq equals it still belongs to the region.
std::uint64_t region_end(const VarEntry::Region& region) { return region.closed ? region.end_tok : kOpenEnd; }

// The warnings a new or re-bound name earns.
void rebound_and_shadows(const Engine& engine, const DocView& view, const std::string& name,
                         std::vector<Outcome>& outcomes, bool shadows = true) {
  // The view must date from before the new event is appended; otherwise the name would find itself
  // and every first binding would count as a rebind.
  if (find_variable(view, name)) outcomes.push_back(Outcome{Outcome::VariableRebound{name}});
  if (!shadows) return;
  if (auto hides = shadowed_by(engine, name)) outcomes.push_back(Outcome{Outcome::VariableShadows{name, *hides}});
}

// Values and derived variables have no place in the text and give nothing, which callers use to
// tell them from points and regions.
std::optional<std::uint64_t> anchor_of(const VarEntry& entry) {
  if (const auto* p = std::get_if<VarEntry::Point>(&entry.value)) return p->at_tok;
  if (const auto* r = std::get_if<VarEntry::Region>(&entry.value)) return r->start_tok;
  return std::nullopt;
}

}  // namespace

// `first` and `last` are inclusive indices into `tokens`, not seqs, and `last` must lie inside the
// span. Tokens "a" and "b" in one paragraph and "c" in the next give "a b", a blank line, then
// "c".
std::string span_text(std::span<const DocToken> tokens, std::size_t first, std::size_t last) {
  std::string out;
  for (std::size_t i = first; i <= last; ++i) {
    if (i > first) out += tokens[i].paragraph == tokens[i - 1].paragraph ? " " : "\n\n";
    out += tokens[i].text;
  }
  return out;
}

// "count" is missing here on purpose of the lookup order: it depends on the document, so value_of
// works it out before it gets this far.
std::optional<std::string> builtin_value(const Engine& engine, const std::string& name) {
  const BuiltinValues& b = engine.builtins;
  if (name == "today" || name == "the date") return b.date;
  if (name == "now" || name == "the time") return b.time;
  if (name == "the app") return b.app;
  if (name == "the clipboard") return b.clipboard;
  if (name == "the selection") return b.selection;
  if (name == "the capture") return b.capture;
  if (name == "the commit") return b.commit;
  return std::nullopt;
}

// Turns a spoken place into an anchor. With "intro" closed over seqs 5 to 9, "after the intro"
// gives AfterTok 9 and "before intro" gives BeforeTok 5; plain "intro" follows `default_after`. No
// words at all mean the end of the document.
Result<SpanAnchor, Outcome> parse_anchor(const DocView& view, std::string_view text, bool default_after) {
  std::vector<std::string> words;
  for (std::string_view w : split_words(text)) {
    std::string norm = normalize_token(w);
    if (!norm.empty() && norm != "the") words.push_back(std::move(norm));
  }
  if (words.empty()) return SpanAnchor{SpanAnchor::End{}};
  bool after = default_after;
  // The position words win over a variable of the same name. A lone "before" or "after" has
  // nothing to refer to, so it falls through and is looked up as a name.
  if (words.size() == 1) {
    const std::string& w = words[0];
    if (w == "beginning" || w == "start" || w == "top") return SpanAnchor{SpanAnchor::Start{}};
    if (w == "end" || w == "bottom") return SpanAnchor{SpanAnchor::End{}};
  } else if (words[0] == "before" || words[0] == "after") {
    after = words[0] == "after";
    words.erase(words.begin());
  }
  std::string name;
  for (const auto& w : words) name += (name.empty() ? "" : " ") + w;
  const VarEntry* entry = find_variable(view, name);
  if (entry == nullptr) return make_error(unknown_variable(name));
  // A point has no extent, so "before" and "after" lead to the same anchor.
  if (const auto* point = std::get_if<VarEntry::Point>(&entry->value)) return SpanAnchor{SpanAnchor::BeforeTok{point->at_tok}};
  if (const auto* region = std::get_if<VarEntry::Region>(&entry->value)) {
    // An empty region has no last token to follow, so even "after" falls back to its start.
    if (after && !region->empty) return SpanAnchor{SpanAnchor::AfterTok{region_end(*region)}};
    return SpanAnchor{SpanAnchor::BeforeTok{region->start_tok}};
  }
  return make_error(not_a_region(name));
}

// The result is a pair of inclusive seqs, not indices; for an open region the second is kOpenEnd.
// An empty region is refused because there would be nothing to move.
Result<std::pair<std::uint64_t, std::uint64_t>, Outcome> region_span(const DocView& view, const std::string& name) {
  const VarEntry* entry = find_variable(view, name);
  if (entry == nullptr) return make_error(unknown_variable(name));
  const auto* region = std::get_if<VarEntry::Region>(&entry->value);
  if (region == nullptr) return make_error(not_a_region(name));
  if (region->empty) return make_error(nothing_to_act_on());
  return std::make_pair(region->start_tok, region_end(*region));
}

// ---- Values

namespace {

// Each earlier insert of "count" whose text is still visible raises the next number by one.
std::string counter_value(const Engine& engine, const DocView& view) {
  // Holds the seqs of the events that still have text in the document. An insert whose text is
  // gone drops out, so its number is given again: with 1 and 2 inserted and the 2 removed, the
  // next value is 2.
  std::set<std::uint64_t> visible;
  for (const DocRun& run : view.runs) {
    if (run.provenance.kind == Provenance::Kind::Event) visible.insert(run.provenance.seq);
  }
  std::uint64_t n = 1;
  for (const Event& event : engine.events) {
    const auto* op = std::get_if<OpPayload>(&event.payload.value);
    // Only "insert" counts; placing the counter with the copy function does not raise it.
    if (op == nullptr || op->function != "insert" || !visible.contains(event.seq)) continue;
    const Call call{op->function, op->args};
    if (op->args.contains("name") && !std::holds_alternative<ArgValue::Int>(op->args.at("name").value) &&
        argument_text(call, "name") == "count") {
      ++n;
    }
  }
  return std::to_string(n);
}

// The value of a name for insert and copy: the document's variable, a library entry, a built-in, or
// the counter.
Result<std::string, Outcome> value_of(const Engine& engine, const DocView& view, const std::string& name) {
  // The order of the lookups is the precedence: a document variable hides all else, then comes the
  // counter, then the library, then the built-ins. "count" is therefore answered before the
  // library is asked.
  const VarEntry* entry = find_variable(view, name);
  if (name == "count" && entry == nullptr) return counter_value(engine, view);
  if (entry != nullptr) {
    // A point has no text and is refused. A region gives its present text, a value its stored
    // text, and a derived variable is computed anew at each use.
    return std::visit(
        Overloaded{
            [&](const VarEntry::Point&) -> Result<std::string, Outcome> {
              return make_error(Outcome{Outcome::NotAValue{name}});
            },
            [&](const VarEntry::Region&) -> Result<std::string, Outcome> {
              auto span = scope_phrase_spans(ScopePhrase{ScopePhrase::Variable{name}}, view);
              if (!span) return make_error(Outcome{span.error()});
              return span_text(view.tokens, span->first, span->last);
            },
            [&](const VarEntry::Value& v) -> Result<std::string, Outcome> { return v.text; },
            [&](const VarEntry::Derived& d) { return engine.derived_value(d.chain, d.scope, name); },
        },
        entry->value);
  }
  if (const auto it = engine.library.find(name); it != engine.library.end()) return it->second.content;
  if (auto builtin = builtin_value(engine, name)) return *builtin;
  return make_error(unknown_variable(name));
}

}  // namespace

// Runs the chain on a clone and reads back what has become of the scope's text, so this engine's
// document stays as it is. The name is used only to detect a value that depends on itself.
Result<std::string, Outcome> Engine::derived_value(const std::vector<Call>& chain, const std::optional<ScopePhrase>& scope,
                                                   const std::string& name) const {
  // `deriving` lists the names now being computed, outermost first. Finding this name among them
  // means a cycle, which would otherwise recurse until the depth limit; both cases give the same
  // error.
  if (deriving.size() >= kMaxDerivedDepth || std::find(deriving.begin(), deriving.end(), name) != deriving.end()) {
    return make_error(Outcome{Outcome::UnknownFunction{"derived depth exceeded"}});
  }
  // The name is pushed on the clone alone, so each nested computation sees its own ancestors and
  // nothing has to be popped on the early returns.
  Engine copy = clone();
  copy.deriving.push_back(name);
  const auto view = copy.folded();
  std::optional<ScopePhrase> phrase = scope;
  if (!phrase) {
    // Without a scope, the first function whose default is not a point decides which text is
    // measured. Unknown functions are passed over here and reported when the chain is executed.
    for (const Call& call : chain) {
      const FunctionSpec* fn = copy.registry.lookup(call.func);
      if (fn == nullptr || fn->default_scope == DefaultScope::Point) continue;
      phrase = default_scope_phrase(fn->default_scope, *view);
      break;
    }
    if (!phrase) return make_error(nothing_to_act_on());
  }
  auto range = scope_phrase_spans(*phrase, *view);
  if (!range) return make_error(Outcome{range.error()});
  // The range is kept as seqs because the chain may add or remove tokens, after which the old
  // indices would point at other words.
  const std::uint64_t first_seq = view->tokens[range->first].seq;
  const std::uint64_t last_seq = view->tokens[range->last].last_seq();

  for (const Outcome& outcome : copy.execute(Statement{Invocation{chain, scope, std::nullopt}})) {
    // Only these outcomes make the value fail; warnings and other outcomes of the chain are
    // ignored.
    if (std::holds_alternative<ResolveError>(outcome.value) ||
        std::holds_alternative<Outcome::UnknownFunction>(outcome.value) ||
        std::holds_alternative<Outcome::UnknownVariable>(outcome.value)) {
      return make_error(outcome);
    }
  }
  const auto after = copy.folded();
  std::optional<std::size_t> first, last;
  for (std::size_t i = 0; i < after->tokens.size(); ++i) {
    const std::uint64_t seq = after->tokens[i].seq;
    // Tokens are matched by their original seqs. With a range of 4 to 9 and a chain that removes 4
    // and 5, the text runs from 6 to 9. New tokens between the first and last match are included,
    // since span_text takes the whole stretch.
    if (seq < first_seq || seq > last_seq) continue;
    if (!first) first = i;
    last = i;
  }
  // The chain left no token of the original range, so there is no text to return.
  if (!first) return make_error(nothing_to_act_on());
  return span_text(after->tokens, *first, *last);
}

// Builds the event shared by insert, copy, move and switch. The call's arguments are kept in it
// because counter_value later reads them to recognise inserts of "count". The label is stored as
// the scope phrase and holds the variable names involved.
std::uint64_t Engine::append_variable_op(const FunctionSpec& function, const Call& call,
                                         const std::optional<std::string>& chain_id, EventStatus status,
                                         std::string label, std::vector<PatchAction> patches) {
  OpPayload op;
  op.function = function.name;
  op.args = call.args;
  op.chain_id = chain_id;
  op.plan_id = plan_id;
  op.scope_phrase = std::move(label);
  op.tier = function.tier;
  op.result_patch = std::move(patches);
  return append_event(EventKind::Op, EventPayload{std::move(op)}, std::nullopt, status);
}

// ---- The dispatcher

bool is_variable_function(const FunctionSpec& function) {
  switch (function.impl_kind) {
    case ImplKind::VarBind:
    case ImplKind::VarRename:
    case ImplKind::VarForget:
    case ImplKind::VarGoto:
    case ImplKind::VarList:
    case ImplKind::VarMove:
    case ImplKind::VarSwitch:
    case ImplKind::VarCopy:
    case ImplKind::VarInsert:
    case ImplKind::VarKeep:
    case ImplKind::VarOpen:
    case ImplKind::TemplateApply:
    case ImplKind::TemplateNext:
    case ImplKind::Tutorial:
      return true;
    // Built-ins recognised by prefix alone are claimed too; those without a branch in
    // variable_action end there as unknown_function.
    case ImplKind::OtherBuiltin:
      return function.impl.starts_with("builtin:var_") || function.impl.starts_with("builtin:template_");
    default:
      return false;
  }
}

// Handles one variable call. Each branch that appends an event here does so as its last step,
// after all lookups have succeeded, so a refused call leaves the log unchanged. `range` holds
// indices into view.tokens and matters only to VarBind.
Result<Engine::VariableActionResult, Outcome> Engine::variable_action(
    const FunctionSpec& function, const Call& call, std::optional<std::pair<std::size_t, std::size_t>> range,
    const DocView& view, EventStatus status, const std::optional<std::string>& chain_id) {
  const ImplKind kind = function.impl_kind;
  auto append_variable = [&](VarAction action, std::optional<TokenRange> span = std::nullopt) {
    return append_event(EventKind::Variable, EventPayload{std::move(action)}, span, status);
  };
  // For names that must already exist. New names go through check_variable_name instead, which
  // normalises in the same way and also refuses unsuitable ones.
  auto named = [&](const char* argument) { return normalize_phrase(argument_text(call, argument)); };

  if (kind == ImplKind::VarBind) {
    QUILLON_TRY_ASSIGN(const std::string name, check_variable_name(*this, argument_text(call, "name")));
    if (!range) return make_error(nothing_to_act_on());
    const std::uint64_t from = view.tokens[range->first].seq;
    // A token can cover more than one seq, so the end is taken from last_seq; using seq could cut
    // the last token short.
    const std::uint64_t to = view.tokens[range->second].last_seq();
    // Nested regions are fine both ways; only crossing ones are refused.
    for (const auto& [other, entry] : view.variables) {
      const auto* region = std::get_if<VarEntry::Region>(&entry.value);
      // The region's own earlier extent is replaced by this binding and cannot conflict with it,
      // and an empty region covers no token that could cross.
      if (region == nullptr || region->empty || other == name) continue;
      const std::uint64_t start = region->start_tok, end = region_end(*region);
      // Binding 5 to 12 against a region 3 to 8 intersects without nesting and is refused; 5 to 7
      // lies inside and is fine. For an open region from 5, binding 3 to 8 crosses it, because its
      // end is kOpenEnd, while 6 to 8 is nested.
      const bool intersect = from <= end && start <= to;
      const bool nested = (from <= start && end <= to) || (start <= from && to <= end);
      if (intersect && !nested) return make_error(Outcome{Outcome::VariableOverlap{name, other}});
    }
    std::vector<Outcome> outcomes;
    rebound_and_shadows(*this, view, name, outcomes);
    return done(append_variable(VarAction{VarAction::Bind{name, from, to}}, TokenRange{from, to}), std::move(outcomes));
  }
  if (kind == ImplKind::VarOpen) {
    QUILLON_TRY_ASSIGN(const std::string name, check_variable_name(*this, argument_text(call, "name")));
    std::vector<Outcome> outcomes;
    rebound_and_shadows(*this, view, name, outcomes);
    outcomes.push_back(Outcome{Outcome::RegionOpened{name}});
    return done(append_variable(VarAction{VarAction::Open{name}}), std::move(outcomes));
  }
  if (kind == ImplKind::VarRename) {
    const std::string from = named("from");
    // The new name is checked before the old one is looked up, so if both are wrong the invalid
    // name is reported.
    QUILLON_TRY_ASSIGN(const std::string to, check_variable_name(*this, argument_text(call, "to")));
    if (!find_variable(view, from)) return make_error(unknown_variable(from));
    std::vector<Outcome> outcomes;
    // Renaming onto an existing name warns of the rebind, but the shadowing warning is switched
    // off.
    rebound_and_shadows(*this, view, to, outcomes, false);
    return done(append_variable(VarAction{VarAction::Rename{from, to}}), std::move(outcomes));
  }
  if (kind == ImplKind::VarForget) {
    const std::string name = named("name");
    if (!find_variable(view, name)) return make_error(unknown_variable(name));
    return done(append_variable(VarAction{VarAction::Forget{name}}));
  }
  if (kind == ImplKind::VarGoto) {
    const std::string name = named("name");
    const VarEntry* entry = find_variable(view, name);
    if (entry == nullptr) return make_error(unknown_variable(name));
    const auto at = anchor_of(*entry);
    // Values and derived variables have no position to jump to. The jump itself is only an outcome
    // for the caller and leaves no event.
    if (!at) return make_error(not_a_region(name));
    return done(std::nullopt, {Outcome{Outcome::JumpTo{name, *at}}});
  }
  if (kind == ImplKind::VarList) {
    // Indexed by the variant's index(), so the order must match the order of the alternatives in
    // VarEntry.
    static constexpr const char* kLabels[] = {"point", "region", "value", "derived"};
    std::vector<std::pair<std::string, std::string>> anchored, unanchored, values;
    std::vector<std::pair<std::uint64_t, std::size_t>> order;
    for (const auto& [name, entry] : view.variables) {
      const char* label = kLabels[entry.value.index()];
      if (std::holds_alternative<VarEntry::Value>(entry.value)) {
        values.emplace_back(name, label);
      } else if (const auto at = anchor_of(entry)) {
        // Pairs the position with the index the entry is about to get in `anchored`, so this line
        // must come before the emplace_back into that list.
        order.emplace_back(*at, anchored.size());
        anchored.emplace_back(name, label);
      } else {
        unanchored.emplace_back(name, label);
      }
    }
    // Compares positions only; being stable, the sort keeps names at the same position in the
    // order the view lists them. With (9, 0) for "intro" and (2, 1) for "notes", "notes" comes out
    // first.
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [at, index] : order) entries.push_back(anchored[index]);
    // Derived variables follow the anchored entries, as they are all that is left without a
    // position once values are set apart.
    entries.insert(entries.end(), unanchored.begin(), unanchored.end());
    entries.insert(entries.end(), values.begin(), values.end());
    for (const auto& [name, entry] : library) {
      // A library entry hidden by a document variable is left out, in line with value_of, which
      // would return the variable.
      if (!view.variables.contains(name)) entries.emplace_back(name, "library");
    }
    return done(std::nullopt, {Outcome{Outcome::VariablesListed{std::move(entries)}}});
  }
  if (kind == ImplKind::VarKeep) {
    const std::string name = named("name");
    const VarEntry* entry = find_variable(view, name);
    if (entry == nullptr) return make_error(unknown_variable(name));
    // Only a stored value can be kept; a region or derived variable is refused although it could
    // produce text.
    const auto* value = std::get_if<VarEntry::Value>(&entry->value);
    if (value == nullptr) return make_error(Outcome{Outcome::NotAValue{name}});
    return done(std::nullopt, {Outcome{Outcome::KeepRequested{name, value->text}}});
  }
  if (kind == ImplKind::Tutorial) {
    std::string chapter(trim_white_space(argument_text(call, "chapter")));
    return done(std::nullopt, {Outcome{Outcome::TutorialRequested{chapter.empty() ? std::nullopt : std::optional(chapter)}}});
  }
  if (kind == ImplKind::VarInsert || kind == ImplKind::VarCopy) {
    const std::string name = named("name");
    // The text is worked out now and stored in the patch, so changing the variable later does not
    // alter what was placed here.
    QUILLON_TRY_ASSIGN(std::string value, value_of(*this, view, name));
    const std::string destination = argument_text(call, kind == ImplKind::VarInsert ? "at" : "dest");
    // With `false`, naming a region without "before" or "after" puts the text in front of it. A
    // move passes `true` and lands behind it.
    QUILLON_TRY_ASSIGN(const SpanAnchor anchor, parse_anchor(view, destination, false));
    return done(append_variable_op(function, call, chain_id, status, name,
                                   {PatchAction{PatchAction::InsertText{std::move(value), anchor}}}));
  }
  if (kind == ImplKind::VarMove) {
    const std::string name = named("name");
    QUILLON_TRY_ASSIGN(const auto span, region_span(view, name));
    QUILLON_TRY_ASSIGN(const SpanAnchor anchor, parse_anchor(view, argument_text(call, "dest"), true));
    return done(append_variable_op(function, call, chain_id, status, name,
                                   {PatchAction{PatchAction::MoveSpan{span.first, span.second, anchor}}}));
  }
  if (kind == ImplKind::VarSwitch) {
    const std::string a = named("a");
    const std::string b = named("b");
    QUILLON_TRY_ASSIGN(const auto span_a, region_span(view, a));
    QUILLON_TRY_ASSIGN(const auto span_b, region_span(view, b));
    // Finds where a region begins in reading order. Positions are compared and not seqs, because a
    // moved span can put a higher seq in front of a lower one. A region without a token in the
    // view gets the largest index and so counts as the later one.
    auto first_index = [&](const std::pair<std::uint64_t, std::uint64_t>& extent) {
      for (std::size_t i = 0; i < view.tokens.size(); ++i) {
        if (view.tokens[i].seq >= extent.first && view.tokens[i].seq <= extent.second) return i;
      }
      return std::numeric_limits<std::size_t>::max();
    };
    const bool b_first = first_index(span_b) < first_index(span_a);
    const auto early = b_first ? span_b : span_a;
    const auto late = b_first ? span_a : span_b;
    // The earlier region goes where the later one ended: before the token that follows it.
    SpanAnchor anchor{SpanAnchor::End{}};
    // Searches from the back for the last token of the later region; index i is then the token
    // after it. If the region ends the document there is no such token and the anchor stays at the
    // end.
    for (std::size_t i = view.tokens.size(); i > 0; --i) {
      const std::uint64_t seq = view.tokens[i - 1].seq;
      if (seq < late.first || seq > late.second) continue;
      if (i < view.tokens.size()) anchor = SpanAnchor{SpanAnchor::BeforeTok{view.tokens[i].seq}};
      break;
    }
    // Both anchors are fixed before anything moves. For tokens 1 to 9 with regions 2 to 3 and 6 to
    // 7, the first patch gives 1 6 7 2 3 4 5 8 9, and the second puts 2 and 3 before 8: 1 6 7 4 5
    // 2 3 8 9.
    return done(append_variable_op(function, call, chain_id, status, a + " and " + b,
                                   {PatchAction{PatchAction::MoveSpan{late.first, late.second, SpanAnchor{SpanAnchor::BeforeTok{early.first}}}},
                                    PatchAction{PatchAction::MoveSpan{early.first, early.second, anchor}}}));
  }
  // The template functions get neither `status` nor `range`; they append their events as applied
  // whatever status this call was given.
  if (kind == ImplKind::TemplateApply) return template_apply(*this, call);
  if (kind == ImplKind::TemplateNext) return template_next(*this);
  return make_error(Outcome{Outcome::UnknownFunction{function.impl}});
}

// ---- Statements

std::vector<Outcome> Engine::save_variable(const ScopePhrase& scope, const std::string& raw_name, bool add) {
  // Saves the text of a scope under a name, or adds it to an existing one. The name and the scope
  // are both checked first, so a failure returns before any event is appended.
  const auto view = folded();
  auto name = check_variable_name(*this, raw_name);
  if (!name) return {name.error()};
  auto range = scope_phrase_spans(scope, *view);
  if (!range) return {Outcome{range.error()}};
  std::string text = span_text(view->tokens, range->first, range->last);
  if (text.empty()) return {nothing_to_act_on()};
  const std::uint64_t first = view->tokens[range->first].seq;
  const std::uint64_t last = view->tokens[range->last].last_seq();
  const VarEntry* entry = find_variable(*view, *name);
  if (add) {
    if (entry != nullptr) {
      if (const auto* region = std::get_if<VarEntry::Region>(&entry->value)) {
        // The spoken words move into the region.
        OpPayload op;
        op.function = "add";
        op.scope_phrase = *name;
        op.tier = 2;
        op.plan_id = plan_id;
        // An open region reaches to the end of the document, so moving the words there puts them
        // inside it. An empty closed region has no last token to follow, so its start serves as
        // the anchor.
        const SpanAnchor to = !region->closed ? SpanAnchor{SpanAnchor::End{}}
                              : region->empty ? SpanAnchor{SpanAnchor::BeforeTok{region->start_tok}}
                                              : SpanAnchor{SpanAnchor::AfterTok{region->end_tok}};
        op.result_patch = {PatchAction{PatchAction::MoveSpan{first, last, to}}};
        return {Outcome{Outcome::Applied{{append_event(EventKind::Op, EventPayload{std::move(op)}, TokenRange{first, last},
                                                       EventStatus::Applied)}}}};
      }
      // Points and derived variables cannot take more text. An unknown name passes this check and
      // goes on to the append below, just like an existing value.
      if (!std::holds_alternative<VarEntry::Value>(entry->value)) return {Outcome{Outcome::NotAValue{*name}}};
    }
    return {Outcome{Outcome::Applied{{append_event(EventKind::Variable, EventPayload{VarAction{VarAction::AppendValue{*name, text}}},
                                                   std::nullopt, EventStatus::Applied)}}}};
  }
  std::vector<Outcome> outcomes;
  // Must run before the append and with the view taken at the top, so that the warnings describe
  // the state before this save.
  rebound_and_shadows(*this, *view, *name, outcomes);
  const std::uint64_t seq = append_event(EventKind::Variable, EventPayload{VarAction{VarAction::SetValue{*name, text}}},
                                         std::nullopt, EventStatus::Applied);
  outcomes.push_back(Outcome{Outcome::Applied{{seq}}});
  return outcomes;
}

// Stores a program whose result is computed on use. The checks work on the chain with macros
// expanded, but the event keeps the chain as given, so a macro in it is still referred to by name.
std::vector<Outcome> Engine::set_derived(const std::string& raw_name, const std::vector<Call>& chain,
                                         const std::optional<ScopePhrase>& scope) {
  auto name = check_variable_name(*this, raw_name);
  if (!name) return {name.error()};
  auto expanded = expand_macro(chain, 0);
  if (!expanded) return {expanded.error()};
  // Checked on the expanded chain, so a language model call hidden inside a macro is found too.
  if (macro_uses_llm(*expanded)) return {Outcome{Outcome::DerivedRejected{*name}}};
  // The value is computed once only to prove the program works now.
  if (auto value = derived_value(*expanded, scope, *name); !value) return {value.error()};
  // A readable form of the chain, followed by the scope if one was given, stored next to the chain
  // itself.
  std::string program = render_calls_as_words(registry, chain);
  if (scope) program += " " + scope_label(*scope);
  std::vector<Outcome> outcomes;
  // Only the rebind is reported here; unlike save_variable, this does not warn when the name hides
  // a library entry or a built-in.
  if (find_variable(*folded(), *name)) outcomes.push_back(Outcome{Outcome::VariableRebound{*name}});
  const std::uint64_t seq = append_event(
      EventKind::Variable, EventPayload{VarAction{VarAction::SetDerived{*name, chain, scope, program}}}, std::nullopt,
      EventStatus::Applied);
  outcomes.push_back(Outcome{Outcome::Applied{{seq}}});
  return outcomes;
}

}  // namespace quillon
