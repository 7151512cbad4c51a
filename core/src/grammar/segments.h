// Command segmentation: a stream of words, as recognised or typed, cut into plain text, commands
// (each parsed into a statement), and the cases where the command word was heard but no command
// followed. Where a command starts and ends is decided from the words and the pauses between them.
#pragma once

#include <cstddef>
#include <variant>
#include <vector>

#include "grammar/parser_context.h"
#include "syntax/types.h"

namespace quillon {

// One output item over the half-open range [start, end) of the word list (after glued command words
// were split). Segments come in word order, never overlap, and together cover every word.
struct ParsedSegment {
  struct Text {
    bool operator==(const Text&) const = default;
  };
  struct NotCommand {  // the command word, and any words parsing tried after it
    bool operator==(const NotCommand&) const = default;
  };
  struct Aborted {  // a command cancelled by a spoken "cancel"
    bool operator==(const Aborted&) const = default;
  };

  std::size_t start = 0;
  std::size_t end = 0;
  // A statement's range includes its command word; a ParseError is a refused macro name.
  std::variant<Text, Statement, NotCommand, Aborted, ParseError> value;

  bool operator==(const ParsedSegment&) const = default;
};

// Cuts the words into segments; the context follows every statement parsed (after_statement).
std::vector<ParsedSegment> parse_segments(ParserContext& context, const std::vector<ParseWord>& words);

}  // namespace quillon
