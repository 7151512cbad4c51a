/*
 * Brings spoken names into one normal form and decides which of them a variable or template may
 * have. check_variable_name refuses a name that would clash with the command language, while
 * shadowed_by merely reports that a permitted name hides a library entry or built-in, so callers
 * can warn. Later lookups match exactly, so they need the same normal form.
 */
#include <algorithm>
#include <array>

#include "engine/engine.h"
#include "engine/variables.h"
#include "model/words.h"

namespace quillon {
namespace {

// Names of values the application supplies (built-in texts and the counter).
constexpr std::array<std::string_view, 10> kBuiltinNames = {"now",        "today",       "count",         "the app",
                                                            "the date",   "the time",    "the commit",    "the capture",
                                                            "the clipboard", "the selection"};

// Words a name cannot hold because commands already use them for something else.
constexpr std::array<std::string_view, 5> kTakenWords = {"list", "that", "quote", "region", "verbatim"};

Outcome invalid(std::string name, std::string reason) {
  return Outcome{Outcome::VariableNameInvalid{std::move(name), std::move(reason)}};
}

}  // namespace

// Words that normalise to nothing are dropped and the rest joined by single spaces, so blank input
// gives an empty string, not an error.
std::string normalize_phrase(std::string_view text) {
  std::string out;
  for (std::string_view word : split_words(text)) {
    const std::string norm = normalize_token(word);
    if (norm.empty()) continue;
    if (!out.empty()) out += ' ';
    out += norm;
  }
  return out;
}

Result<std::string, Outcome> check_variable_name(const Engine& engine, std::string_view raw) {
  std::vector<std::string> words;
  for (std::string_view word : split_words(raw)) {
    std::string norm = normalize_token(word);
    if (!norm.empty()) words.push_back(std::move(norm));
  }
  // No normalised name exists at this point, so the outcome carries the raw text.
  if (words.empty()) return make_error(invalid(std::string(raw), "empty"));
  std::string name;
  for (const auto& w : words) name += (name.empty() ? "" : " ") + w;

  // These checks apply to each word, so one bad word spoils a longer name: "my list" is refused
  // because of "list".
  for (const std::string& w : words) {
    if (std::find(kTakenWords.begin(), kTakenWords.end(), w) != kTakenWords.end()) {
      return make_error(invalid(name, "\u201c" + w + "\u201d already means something in Quill"));
    }
    if (is_reserved_word(w)) return make_error(invalid(name, "\u201c" + w + "\u201d is a reserved word"));
    if (is_wake_word(PHONETIC_LENGTH, w)) return make_error(invalid(name, "contains the wake word"));
  }
  // A function word is refused only when it is the whole name; inside a longer name it is allowed.
  if (words.size() == 1 && (engine.registry.is_function_word(words[0]) || engine.user_macros.contains(words[0]))) {
    return make_error(invalid(name, "already means something in Quill"));
  }
  const auto& surfaces = engine.registry.surfaces();
  // A command phrase clashes only when it equals the complete name, word for word.
  if (std::any_of(surfaces.begin(), surfaces.end(), [&](const Surface& s) { return s.words == words; })) {
    return make_error(invalid(name, "already means something in Quill"));
  }
  return name;
}

// The library is asked first, so a name found in both is reported as a library entry.
std::optional<std::string> shadowed_by(const Engine& engine, const std::string& name) {
  if (engine.library.contains(name)) return std::string("a library entry");
  if (std::find(kBuiltinNames.begin(), kBuiltinNames.end(), name) != kBuiltinNames.end()) {
    return std::string("a built-in");
  }
  return std::nullopt;
}

}  // namespace quillon
