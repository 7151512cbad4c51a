/*
 * Turns one line into a single Statement or an error text. The line is split into words, given a
 * command word if it lacks one, and parsed as a ProgramLine; it passes only if exactly one segment
 * comes back and that segment is a Statement.
 */
#include "engine/compile.h"

#include "engine/engine.h"
#include "grammar/parser_context.h"
#include "grammar/segments.h"
#include "model/words.h"

namespace quillon {

Result<Statement> compile_program(const Engine& engine, std::string_view line) {
  const auto pieces = split_words(line);
  if (pieces.empty()) return make_error(std::string("empty program"));
  std::vector<ParseWord> words;
  if (!is_wake_word(PHONETIC_LENGTH, normalize_token(pieces.front()))) words.push_back(ParseWord{"quill", 0});
  for (std::string_view piece : pieces) words.push_back(ParseWord{std::string(piece), 0});

  ParserContext context = engine.parser_context(ParseInput::ProgramLine);
  words = split_glued_wake_words(context, std::move(words));
  const auto segments = parse_segments(context, words);

  if (segments.size() == 1) {
    if (const auto* statement = std::get_if<Statement>(&segments.front().value)) return *statement;
  }
  // The first segment that is no Statement picks the error; two statements and nothing else run
  // through the loop to the general text.
  for (const ParsedSegment& segment : segments) {
    if (std::holds_alternative<Statement>(segment.value)) continue;
    if (std::holds_alternative<ParsedSegment::Aborted>(segment.value)) {
      return make_error(std::string("line contained a bare cancel"));
    }
    if (const auto* error = std::get_if<ParseError>(&segment.value)) {
      return make_error("invalid command: " + debug_text(*error));
    }
    break;
  }
  return make_error(std::string("not a valid Quill command"));
}

}  // namespace quillon
