// Test helpers: parse words from a line ("~650" before a word sets that word's pause), and parser
// contexts over the built-in registry as the engine sets them up for typed and spoken input.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "grammar/parser_context.h"
#include "model/words.h"
#include "registry/registry.h"

namespace quillon::testing_support {

// Every word after the first gets `pause` unless "~N" before it says otherwise; the first gets 0.
inline std::vector<ParseWord> words(std::string_view line, std::uint64_t pause = 0) {
  std::vector<ParseWord> out;
  std::optional<std::uint64_t> next;
  for (std::string_view w : split_words(line)) {
    if (w.starts_with('~')) {
      next = std::stoull(std::string(w.substr(1)));
      continue;
    }
    out.push_back(ParseWord{std::string(w), next.value_or(out.empty() ? 0 : pause)});
    next.reset();
  }
  return out;
}

inline const Registry& builtin_registry() {
  static const Registry registry = load_canonical_registry();
  return registry;
}

// Typed command text: quotes allowed, pauses and the strict rule ignored.
inline ParserContext typed_context() {
  PauseRules rules;
  rules.strict_wake = false;
  ParserContext context(builtin_registry(), rules);
  context.allow_quotes = true;
  return context;
}

// Recognised speech, with or without the strict command-word rule.
inline ParserContext spoken_context(bool strict_wake) {
  PauseRules rules;
  rules.strict_wake = strict_wake;
  ParserContext context(builtin_registry(), rules);
  context.has_pauses = true;
  return context;
}

}  // namespace quillon::testing_support
