// Macros: named call chains the user defines by voice and then speaks like a function.
#include "engine/engine.h"

namespace quillon {

namespace {
constexpr int kMaxMacroDepth = 8;
}

Result<std::vector<Call>, Outcome> Engine::expand_macro(const std::vector<Call>& chain, int depth) const {
  if (depth > kMaxMacroDepth) return make_error(Outcome{Outcome::UnknownFunction{"macro depth exceeded"}});
  std::vector<Call> expanded;
  for (const Call& call : chain) {
    if (registry.lookup(call.func) != nullptr) {
      expanded.push_back(call);
      continue;
    }
    const auto macro = user_macros.find(call.func);
    if (macro == user_macros.end()) return make_error(Outcome{Outcome::UnknownFunction{call.func}});
    // Arguments spoken with the macro's name are not used.
    QUILLON_TRY_ASSIGN(const std::vector<Call> inner, expand_macro(macro->second, depth + 1));
    expanded.insert(expanded.end(), inner.begin(), inner.end());
  }
  return expanded;
}

bool Engine::macro_uses_llm(const std::vector<Call>& chain) const {
  const auto expanded = expand_macro(chain, 0);
  if (!expanded) return true;
  for (const Call& call : *expanded) {
    const FunctionSpec* fn = registry.lookup(call.func);
    if (fn != nullptr && fn->impl_kind == ImplKind::Llm) return true;
  }
  return false;
}

}  // namespace quillon
