// What the parser is given: input words with the pause before each, and a context built for every
// parse (the engine builds it from its state) that says which kind of input it has (recognised speech, a typed command
// text, a program line). Also the word-level decisions taken around segmentation: which word can
// begin a command, how a command word glued to the next word is split, and how the context follows
// the statements parsed so far.
//
// A context lives for one parse and writes nothing back: the engine learns of new macros, names and
// blocks only by executing the statements. It reads the registry through a reference, which must
// outlive it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fold/doc_view.h"
#include "grammar/fuzzy.h"
#include "grammar/pause_rules.h"
#include "syntax/types.h"

namespace quillon {

class Registry;

struct ParseWord {
  std::string text;           // as recognised or typed, case and punctuation kept
  std::uint64_t pause_ms = 0;  // the pause before the word; 0 for typed text

  bool operator==(const ParseWord&) const = default;
};

enum class ParseInput {
  RecognisedWords,  // dictation: pauses matter, the strict command-word rule may apply
  TypedCommand,     // a command text typed in the command bar: quotes allowed
  ProgramLine,      // one line of a program being checked
};

struct ParserContext {
  // A context with no flags set and no known phrases or macros; Engine::parser_context fills in the
  // rest for each kind of input.
  ParserContext(const Registry& registry, PauseRules pause_rules) : pause_rules(pause_rules), registry_(&registry) {}

  std::size_t phonetic_length = PHONETIC_LENGTH;
  // Multi-word names the grammar recognises; more words first, then byte order word by word.
  std::vector<std::vector<std::string>> known_phrases;

  // The thresholds of this parse; its strict_wake is the rule in force, off for anything but speech.
  PauseRules pause_rules;

  std::map<std::string, std::vector<Call>> user_macros;  // macros defined earlier in the parse join it

  bool has_pauses = false;
  bool allow_quotes = false;
  bool verbatim_open = false;
  bool code_open = false;
  bool literal_on = false;

  // The registry's surfaces and function lookup.
  const Registry& registry() const { return *registry_; }

  // Replaces known_phrases with one word list per variable name, sorted.
  void build_phrase_lists(const std::map<std::string, VarEntry>& variables);

  // Follows a just-parsed statement: new macros, block and flow flags, names given by "begin" and
  // "name" calls.
  void after_statement(const Statement& statement);

 private:
  const Registry* registry_;

  void add_known_phrase(std::vector<std::string> words);
  void sort_known_phrases();
};

// True when the normalised word can begin a command.
bool is_command_start(const ParserContext& context, std::string_view word);

// True when the normalised word's first `prefix_length` characters are the command word and the
// rest begins a command.
bool glued_command_prefix(std::string_view word, const ParserContext& context, std::size_t prefix_length);

// Splits words in which recognition glued the command word to the start of a command ("quillundo").
std::vector<ParseWord> split_glued_wake_words(const ParserContext& context, std::vector<ParseWord> words);

}  // namespace quillon
