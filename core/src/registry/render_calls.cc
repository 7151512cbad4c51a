/*
 * Turns stored calls back into the words a speaker would use. Each call is looked up in the
 * registry, whose function spec supplies the spoken name, the argument order and the companion
 * words, while the call supplies only the values. The result is text for reading: quotes inside
 * phrases are left as they are, so it need not parse back into the same call.
 */
#include "registry/render_calls.h"

#include <algorithm>

namespace quillon {
namespace {

// A name without an underscore wins over its aliases; otherwise the first alias is used, so alias
// order in the registry text matters.
std::string spoken_name(const FunctionSpec& fn) {
  if (fn.name.find('_') == std::string::npos) return fn.name;
  if (!fn.aliases.empty()) return fn.aliases.front();
  std::string name = fn.name;
  std::replace(name.begin(), name.end(), '_', ' ');
  return name;
}

std::string value_words(const ArgValue& value) {
  return std::visit(
      [](const auto& v) -> std::string {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, ArgValue::Phrase>) {
          return "\"" + v.text + "\"";  // nothing inside is escaped
        } else if constexpr (std::is_same_v<V, ArgValue::Int>) {
          // Digits with a minus sign if negative; no range is checked.
          return std::to_string(v.value);
        } else {
          return v.text;
        }
      },
      value.value);
}

std::string call_words(const Registry& registry, const Call& call) {
  const FunctionSpec* fn = registry.lookup(call.func);
  if (fn == nullptr) return call.func;
  std::vector<std::string> pieces = {spoken_name(*fn)};
  for (const ArgSpec& arg : fn->args) {
    // Walking the declared arguments fixes the order and drops values whose names the function
    // does not declare.
    const auto it = call.args.find(arg.name);
    if (it == call.args.end()) continue;
    if (arg.intro) pieces.push_back(*arg.intro);
    pieces.push_back(value_words(it->second));
    if (arg.unit) pieces.push_back(*arg.unit);
  }
  std::string out;
  for (const auto& piece : pieces) out += (out.empty() ? "" : " ") + piece;
  return out;
}

}  // namespace

std::string render_calls_as_words(const Registry& registry, const std::vector<Call>& calls) {
  std::string out;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (i > 0) out += " then ";
    out += call_words(registry, calls[i]);
  }
  return out;
}

}  // namespace quillon
