/*
 * Turns a finished plan preview into an in-memory JSON value and checks program lines by compiling
 * them without running them. The preview side works from the inside out: argument values go into
 * steps, and steps and outcome notices go into the result. The checking side is a resumable step
 * that consumes lines from a span up to the next failure, and a loop that repeats this step to
 * collect the messages.
 */
#include "records/plan_json.h"

#include <variant>

#include "engine/compile.h"
#include "engine/engine.h"
#include "records/outcome_json.h"
#include "util/debug_text.h"
#include "util/overloaded.h"

namespace quillon {
namespace {

using nlohmann::json;

// The same shape as the stored argument value: {"phrase":…}, {"word":…}, {"enum":…} or {"int":n}.
json arg_value_json(const ArgValue& value) {
  // An integer becomes a JSON number through the exact overload; the generic one takes the other
  // alternatives, which must therefore have a text member.
  json inner = std::visit(Overloaded{[](const ArgValue::Int& v) { return json(v.value); },
                                     [](const auto& v) { return json(v.text); }},
                          value.value);
  json out = json::object();
  out[std::string(stored_name(value))] = std::move(inner);
  return out;
}

json step_json(const PlanStep& step) {
  json out = json::object();
  out["function"] = step.function;
  out["tier"] = step.tier;
  out["scope_phrase"] = step.scope_phrase;
  out["destructive"] = step.destructive;
  if (step.instruction) out["instruction"] = *step.instruction;
  // A span is written as a pair of token positions, start first, so TokenRange{0, 9} gives [0,9].
  if (step.span) out["span"] = json::array({step.span->start_tok, step.span->end_tok});
  if (!step.args.empty()) {
    json args = json::object();
    for (const auto& [name, value] : step.args) args[name] = arg_value_json(value);
    out["args"] = std::move(args);
  }
  out["line"] = step.line;
  return out;
}

}  // namespace

json intent_result_to_json(const PlanPreview& preview) {
  json out = json::object();
  out["formed_before"] = preview.formed_before;
  out["formed_after"] = preview.formed_after;
  // Made an array up front because a default json value is null: a plan without steps must give []
  // and not null. The notices below need the same.
  json steps = json::array();
  for (const PlanStep& step : preview.steps) steps.push_back(step_json(step));
  out["steps"] = std::move(steps);
  out["has_t3"] = preview.has_t3;
  out["changes_nothing"] = preview.changes_nothing;
  json notices = json::array();
  for (const Outcome& outcome : preview.outcomes) notices.push_back(notices_to_json(outcome));
  out["notices"] = std::move(notices);
  return out;
}

json string_list_to_json(const std::vector<std::string>& texts) {
  json out = json::array();
  for (const std::string& text : texts) out.push_back(text);
  return out;
}

Status compile_program_lines(std::span<const std::string>& lines, const Engine& engine) {
  while (!lines.empty()) {
    const std::string& line = lines.front();
    // The line is taken off before it is compiled, so a failing line is already behind the caller
    // when the error returns. Without this, program_line_errors would meet the same line for ever.
    // The reference stays valid because the span does not own the strings.
    lines = lines.subspan(1);
    const auto compiled = compile_program(engine, line);
    if (!compiled) return make_error("line " + debug_quote(line) + ": " + compiled.error());
  }
  return ok_status();
}

std::vector<std::string> program_line_errors(std::span<const std::string> lines, const Engine& engine) {
  std::vector<std::string> errors;
  // The span was passed by value, so the caller's view does not move. A failing step has used up
  // at least one line and an empty span succeeds, so the loop ends; two bad lines take three
  // steps.
  for (Status step = compile_program_lines(lines, engine); !step; step = compile_program_lines(lines, engine)) {
    errors.push_back(step.error());
  }
  return errors;
}

}  // namespace quillon
