// The command grammar on any words, with the built-in registry: the text split at spaces is a stream
// of recognised words ("~650" before a word sets the pause before it), a typed command and a program
// line. Segments must come in order and cover the words without gaps or overlaps.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/compile.h"
#include "engine/engine.h"
#include "fuzz_check.h"
#include "grammar/parser_context.h"
#include "grammar/segments.h"
#include "grammar/statement.h"

namespace {

using namespace quillon;

// No command runs this long; longer streams only slow the fuzzer down.
constexpr std::size_t kMaxWords = 64;

// The words between spaces; "~N" sets the pause before the next word (every word has `pause` else).
std::vector<ParseWord> spoken_words(std::string_view text, std::uint64_t pause) {
  std::vector<ParseWord> out;
  std::optional<std::uint64_t> next;
  while (!text.empty() && out.size() < kMaxWords) {
    const std::size_t space = text.find(' ');
    const std::string_view word = text.substr(0, space);
    text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
    if (word.empty()) continue;
    std::uint64_t ms = 0;
    if (word.size() > 1 && word.front() == '~' &&
        std::from_chars(word.data() + 1, word.data() + word.size(), ms).ptr == word.data() + word.size()) {
      next = ms;
      continue;
    }
    out.push_back(ParseWord{std::string(word), next.value_or(out.empty() ? 0 : pause)});
    next.reset();
  }
  return out;
}

void check_segments(ParserContext context, const std::vector<ParseWord>& words) {
  const std::vector<ParsedSegment> segments = parse_segments(context, words);
  std::size_t at = 0;
  for (const ParsedSegment& segment : segments) {
    FUZZ_CHECK(segment.start == at && segment.end > segment.start);
    at = segment.end;
    if (const auto* statement = std::get_if<Statement>(&segment.value)) (void)debug_text(*statement);
  }
  FUZZ_CHECK(at >= words.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Engine engine;
  const std::string_view text = fuzzing::as_text(data, size);

  const std::vector<ParseWord> spoken = spoken_words(text, 120);
  check_segments(engine.parser_context(ParseInput::RecognisedWords), spoken);

  const std::vector<ParseWord> typed = spoken_words(text, 0);
  const ParserContext command = engine.parser_context(ParseInput::TypedCommand);
  check_segments(command, typed);
  if (!typed.empty()) {
    // The words after the command word, as the statement grammar gets them.
    const auto statement = parse_statement(command, std::span<const ParseWord>(typed).subspan(1));
    if (statement) (void)debug_text(statement.value());
  }

  if (size <= 4 * kMaxWords) {
    const Result<Statement> line = compile_program(engine, text);
    if (line) (void)debug_text(line.value());
  }
  return 0;
}
