// The statement grammar: the words of one command (after the command word) become one Statement, or
// one of three failures. Recursive descent with one word of look-ahead: the first word picks the form
// and every keyword matches fuzzily, so recognition errors still parse.
#pragma once

#include <span>
#include <variant>

#include "grammar/parser_context.h"
#include "grammar/word_cursor.h"
#include "syntax/types.h"
#include "util/result.h"

namespace quillon {

// The speaker cancelled the command ("... cancel").
struct Aborted {
  bool operator==(const Aborted&) const = default;
};

// Why a command's words formed no statement: not a command, aborted, or a refused macro name.
using StatementFailure = std::variant<NotACommand, Aborted, ParseError>;

Result<Statement, StatementFailure> parse_statement(const ParserContext& context, std::span<const ParseWord> words);

// True when a word whose normalised form is exactly "to" remains after the cursor.
bool scan_for_to(const WordCursor& cursor);

}  // namespace quillon
