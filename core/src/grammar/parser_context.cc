/*
 * Keeps a parse's context in step with the statements read so far, and decides at word level where
 * a command may begin. after_statement records macros, open blocks and new names; is_command_start
 * then consults those macros together with the fixed keywords and the registry.
 * split_glued_wake_words builds on both wake-word and command-start tests, and splits a word only
 * when its front passes the first and its rest the second.
 */
#include "grammar/parser_context.h"

#include <algorithm>

#include "grammar/calls.h"
#include "model/words.h"
#include "registry/registry.h"

namespace quillon {

void ParserContext::build_phrase_lists(const std::map<std::string, VarEntry>& variables) {
  known_phrases.clear();
  for (const auto& [name, entry] : variables) known_phrases.push_back(split_words_owned(name));
  sort_known_phrases();
}

// Longer phrases go first, so a search from the front can meet "meeting notes" before "meeting".
// Equal lengths fall back to word order, which makes the result independent of insertion order.
void ParserContext::sort_known_phrases() {
  std::stable_sort(known_phrases.begin(), known_phrases.end(), [](const auto& a, const auto& b) {
    if (a.size() != b.size()) return a.size() > b.size();
    return a < b;
  });
}

// The list is sorted again after each insertion, so callers may rely on its order at any time.
// Empty lists and exact duplicates are dropped.
void ParserContext::add_known_phrase(std::vector<std::string> words) {
  if (words.empty() || std::find(known_phrases.begin(), known_phrases.end(), words) != known_phrases.end()) return;
  known_phrases.push_back(std::move(words));
  sort_known_phrases();
}

void ParserContext::after_statement(const Statement& statement) {
  // A later definition of the same name replaces the earlier chain.
  if (const auto* define = std::get_if<Statement::Define>(&statement.value)) {
    user_macros.insert_or_assign(define->name, define->chain);
  } else if (const auto* block = std::get_if<BlockCommand>(&statement.value)) {
    if (const auto* open = std::get_if<BlockCommand::Open>(&block->value)) {
      if (open->block.kind == BlockKind::Verbatim) verbatim_open = true;
      if (open->block.kind == BlockKind::Code) code_open = true;
    } else if (std::holds_alternative<BlockCommand::CloseVerbatim>(block->value)) {
      verbatim_open = false;
    } else if (std::holds_alternative<BlockCommand::CloseCode>(block->value)) {
      code_open = false;
    } else if (std::holds_alternative<BlockCommand::Close>(block->value)) {
      literal_on = false;
    } else if (const auto* flow = std::get_if<BlockCommand::OpenFlow>(&block->value)) {
      if (flow->kind == FlowKind::Literal) literal_on = true;
    }
  } else if (const auto* invocation = std::get_if<Invocation>(&statement.value)) {
    for (const Call& call : invocation->chain) {
      if (call.func != "begin" && call.func != "name") continue;
      const auto arg = call.args.find("name");
      if (arg == call.args.end() || std::holds_alternative<ArgValue::Int>(arg->second.value)) continue;
      // The visitor returns a reference, so an alternative without a `text` member needs the
      // static string: a local one would be gone before the words are split.
      const std::string& text = std::visit(
          [](const auto& v) -> const std::string& {
            if constexpr (requires { v.text; }) {
              return v.text;
            } else {
              static const std::string empty;
              return empty;
            }
          },
          arg->second.value);
      std::vector<std::string> words;
      // Normalising here stores "Meeting Notes" as "meeting", "notes".
      for (std::string_view w : split_words(text)) words.push_back(normalize_token(w));
      add_known_phrase(std::move(words));
    }
  }
}

bool is_command_start(const ParserContext& context, std::string_view word) {
  // Compared exactly, because the fuzzy test would also let "to" through: it is one edit away and
  // has the same code, T.
  if (word == "do") return true;
  const std::size_t n = context.phonetic_length;
  for (std::string_view keyword : {"cancel", "undo", "redo", "scratch", "confirm", "define", "open", "close", "save", "add"}) {
    if (fuzzy_match(n, word, keyword)) return true;
  }
  const Registry& registry = context.registry();
  for (const Surface& surface : registry.surfaces()) {
    if (has_own_statement(registry.functions()[surface.function])) continue;
    // Only the first word of a surface counts, so "trim" is enough for "trim fillers".
    if (fuzzy_match(n, word, surface.words.front())) return true;
  }
  for (const auto& [name, chain] : context.user_macros) {
    if (fuzzy_match(n, word, name)) return true;
  }
  return false;
}

bool glued_command_prefix(std::string_view word, const ParserContext& context, std::size_t prefix_length) {
  // Something must remain after the prefix. Both lengths are in characters; the conversion to
  // bytes below keeps the cut off the middle of a multi-byte character.
  if (char_count(word) <= prefix_length) return false;
  const std::size_t split = byte_length_of_chars(word, prefix_length);
  return is_wake_word(context.phonetic_length, word.substr(0, split)) &&
         is_command_start(context, word.substr(split));
}

std::vector<ParseWord> split_glued_wake_words(const ParserContext& context, std::vector<ParseWord> words) {
  if (context.verbatim_open) return words;
  std::vector<ParseWord> out;
  out.reserve(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    ParseWord& word = words[i];
    // Under the strict rule a word following too short a pause cannot be a command word anyway.
    if (context.has_pauses && context.pause_rules.strict_wake && i > 0 &&
        word.pause_ms < context.pause_rules.wake_pause_ms && word.pause_ms < context.pause_rules.utterance_gap_ms) {
      out.push_back(std::move(word));
      continue;
    }
    const std::string norm = normalize_token(word.text);
    std::size_t prefix = 0;
    // Five is the length of the command word and the least is_wake_word accepts; six leaves room
    // for one extra letter. For "quiltyundo", five gives the look-alike "quilt" and is refused,
    // then six gives "quilty" plus "undo" and succeeds.
    for (std::size_t k : {std::size_t{5}, std::size_t{6}}) {
      if (glued_command_prefix(norm, context, k)) {
        prefix = k;
        break;
      }
    }
    const std::string_view core = word_core(word.text);
    if (prefix == 0 || char_count(core) <= prefix) {
      out.push_back(std::move(word));
      continue;
    }
    // The test ran on the normalised word, but the cut is made in the original text. In
    // "(quilldelete)" the core starts at byte 1, so the split falls at 1 + 5 = 6, giving "(quill"
    // and "delete)".
    const std::size_t core_begin = static_cast<std::size_t>(core.data() - word.text.data());
    const std::size_t split = core_begin + byte_length_of_chars(core, prefix);
    // The front keeps the original pause; the rest gets 0 because nothing separated the two.
    out.push_back(ParseWord{word.text.substr(0, split), word.pause_ms});
    out.push_back(ParseWord{word.text.substr(split), 0});
  }
  return out;
}

}  // namespace quillon
