/*
 * Parses the words of one command by letting the first word choose a form and handing the cursor
 * on to the function for that form. All of them move the same cursor, so a keyword once eaten is
 * gone and a form that fails later does not fall back to another. Most forms end in
 * finish_statement, which refuses leftover words. A plain failure then returns to parse_statement,
 * which looks through all the words for a "cancel" before it reports that there was no command.
 */
#include "grammar/statement.h"

#include "grammar/calls.h"
#include "model/words.h"
#include "registry/registry.h"

namespace quillon {
namespace {

using Parsed = Result<Statement, StatementFailure>;

Parsed not_a_command_failure() { return make_error(StatementFailure{NotACommand{}}); }
Parsed aborted() { return make_error(StatementFailure{Aborted{}}); }

// The closing rule: nothing may follow a statement but a final "cancel", which aborts it.
Parsed finish_statement(WordCursor& cursor, Statement statement) {
  // "undo cancel" leaves one word and aborts here. "undo cancel now" leaves two, so it fails as
  // not a command, and the rescan in parse_statement then turns it into an abort.
  if (cursor.at_end()) return statement;
  if (cursor.remaining() == 1 && cursor.next_is("cancel")) return aborted();
  return not_a_command_failure();
}

Parsed control(WordCursor& cursor, ControlKind kind) { return finish_statement(cursor, Statement{std::move(kind)}); }

Parsed block(WordCursor& cursor, BlockCommand command) { return finish_statement(cursor, Statement{std::move(command)}); }

Parsed parse_define(WordCursor& cursor) {
  const ParserContext& context = cursor.context();
  if (cursor.at_end() || cursor.peek_norm().empty()) return not_a_command_failure();
  // The name is copied because the cursor moves on before the name is checked and stored.
  const std::string name(cursor.peek_norm());
  cursor.advance();
  // Both name checks come before "as" is read, so a refused name is reported even when the rest of
  // the definition is malformed. A name that is reserved and also collides is reported as
  // reserved.
  if (name == "that" || is_reserved_word(name) || is_wake_word(context.phonetic_length, name)) {
    return make_error(StatementFailure{ParseError{ParseError::Kind::MacroNameReserved, name}});
  }
  // A name a chain could call has already collided, so a macro can never call itself.
  if (context.registry().is_function_word(name) || context.user_macros.contains(name)) {
    return make_error(StatementFailure{ParseError{ParseError::Kind::MacroNameCollision, name}});
  }
  if (!cursor.eat_keyword("as")) return not_a_command_failure();
  if (cursor.peek_norm() == "that" && !cursor.at_end()) {
    cursor.advance();
    // A trailing "cancel" needs no check here: "define tidy as that cancel" fails as not a command
    // and the rescan in parse_statement makes it an abort.
    if (!cursor.at_end()) return not_a_command_failure();
    return Statement{Statement::DefineThat{name}};
  }
  auto chain = parse_call_chain(cursor);
  if (!chain) return not_a_command_failure();
  return finish_statement(cursor, Statement{Statement::Define{name, std::move(chain).value()}});
}

Parsed parse_open(WordCursor& cursor) {
  using O = BlockCommand::Open;
  auto open = [&](BlockKind kind) { return block(cursor, BlockCommand{O{kind}}); };
  if (cursor.eat_keyword("manual")) return block(cursor, BlockCommand{BlockCommand::OpenFlow{FlowKind::Manual}});
  if (cursor.eat_keyword("literal")) return block(cursor, BlockCommand{BlockCommand::OpenFlow{FlowKind::Literal}});
  if (cursor.eat_keyword("digits") || cursor.eat_keyword("numerals")) {
    return block(cursor, BlockCommand{BlockCommand::OpenFlow{FlowKind::Digits}});
  }
  if (cursor.eat_keyword("quote")) return open(BlockKind(BlockKind::Quote));
  if (cursor.eat_keyword("list")) return open(BlockKind(BlockKind::List));
  if (cursor.eat_keyword("verbatim")) return open(BlockKind(BlockKind::Verbatim));
  // The word "list" is optional after "numbered" but required after "check", where its absence
  // fails the command.
  if (cursor.eat_keyword("numbered")) {
    cursor.eat_keyword("list");
    return open(BlockKind(BlockKind::Numbered));
  }
  if (cursor.eat_keyword("checklist")) return open(BlockKind(BlockKind::Check));
  if (cursor.eat_keyword("check")) {
    if (!cursor.eat_keyword("list")) return not_a_command_failure();
    return open(BlockKind(BlockKind::Check));
  }
  if (cursor.eat_keyword("code")) return open(BlockKind(BlockKind::Code));
  if (cursor.eat_keyword("bold")) return open(BlockKind(BlockKind::Bold));
  if (cursor.eat_keyword("italics") || cursor.eat_keyword("italic")) return open(BlockKind(BlockKind::Italic));
  if (cursor.eat_keyword("strike") || cursor.eat_keyword("strikethrough")) return open(BlockKind(BlockKind::Strike));
  if (cursor.eat_keyword("heading")) return open(BlockKind::heading(1));
  if (cursor.eat_keyword("subheading")) return open(BlockKind::heading(2));
  // A heading level may be heard as separate words: "sub heading" gives level 2, while "sub
  // subheading" and "sub sub heading" both give level 3. A "sub" followed by anything else drops
  // to the failure at the end.
  if (cursor.eat_keyword("sub")) {
    if (cursor.eat_keyword("subheading")) return open(BlockKind::heading(3));
    if (cursor.eat_keyword("sub")) {
      if (!cursor.eat_keyword("heading")) return not_a_command_failure();
      return open(BlockKind::heading(3));
    }
    if (cursor.eat_keyword("heading")) return open(BlockKind::heading(2));
  }
  return not_a_command_failure();
}

Parsed parse_close(WordCursor& cursor) {
  if (cursor.at_end()) return Statement{BlockCommand{BlockCommand::Close{false}}};
  if (cursor.eat_keyword("all")) return block(cursor, BlockCommand{BlockCommand::Close{true}});
  if (cursor.eat_keyword("verbatim")) return block(cursor, BlockCommand{BlockCommand::CloseVerbatim{}});
  if (cursor.eat_keyword("code")) return block(cursor, BlockCommand{BlockCommand::CloseCode{}});
  if (cursor.eat_keyword("region")) return block(cursor, BlockCommand{BlockCommand::CloseRegion{std::nullopt}});
  // A region name is tried last, so that the fixed words above, such as "all" and "code", are
  // matched as keywords before any name is read.
  if (auto name = read_name_phrase(cursor)) return block(cursor, BlockCommand{BlockCommand::CloseRegion{std::move(name)}});
  return not_a_command_failure();
}

Parsed parse_save(WordCursor& cursor) {
  // "template" is tested before a target is read, because this form has no target and no "as": the
  // name follows directly.
  if (cursor.eat_keyword("template")) {
    auto name = read_name_phrase(cursor);
    if (!name) return not_a_command_failure();
    return finish_statement(cursor, Statement{Statement::SaveTemplate{std::move(*name)}});
  }
  auto target = read_target(cursor);
  if (!target || !cursor.eat_keyword("as")) return not_a_command_failure();
  auto name = read_name_phrase(cursor);
  if (!name) return not_a_command_failure();
  return finish_statement(cursor, Statement{Statement::SaveVar{std::move(target).value(), std::move(*name)}});
}

Parsed parse_add(WordCursor& cursor) {
  auto target = read_target(cursor);
  if (!target || !cursor.eat_keyword("to")) return not_a_command_failure();
  auto name = read_name_phrase(cursor);
  if (!name) return not_a_command_failure();
  return finish_statement(cursor, Statement{Statement::AddToVar{std::move(target).value(), std::move(*name)}});
}

Parsed parse_set(WordCursor& cursor) {
  auto name = read_name_phrase(cursor);
  if (!name || !cursor.eat_keyword("to")) return not_a_command_failure();
  auto chain = parse_call_chain(cursor);
  if (!chain) return not_a_command_failure();
  // A failed result means a scope that could not be parsed. A missing scope is a success holding
  // an empty optional, so the command goes on without one.
  auto scope = parse_scope_phrase(cursor);
  if (!scope) return not_a_command_failure();
  return finish_statement(cursor, Statement{Statement::SetDerived{std::move(*name), std::move(chain).value(),
                                                                  std::move(scope.value())}});
}

Parsed parse_invocation(WordCursor& cursor) {
  // The order is fixed: chain, then scope, then selector. Each part starts where the one before
  // stopped, and whatever none of them takes is left for finish_statement to refuse.
  auto chain = parse_call_chain(cursor);
  if (!chain) return not_a_command_failure();
  auto scope = parse_scope_phrase(cursor);
  if (!scope) return not_a_command_failure();
  auto selector = parse_selector_clause(cursor);
  if (!selector) return not_a_command_failure();
  return finish_statement(cursor, Statement{Invocation{std::move(chain).value(), std::move(scope.value()),
                                                       std::move(selector.value())}});
}

Parsed parse_form(WordCursor& cursor) {
  if (cursor.eat_keyword("cancel")) {
    // "cancel" is a statement of its own only when it stands alone; with words after it, it aborts
    // them.
    if (!cursor.at_end()) return aborted();
    return Statement{ControlKind{ControlKind::Cancel{}}};
  }
  if (cursor.eat_keyword("undo")) {
    // The count is read while the argument is built, so the cursor is already past it when control
    // checks for leftover words. Without a count, one step is undone.
    return control(cursor, ControlKind{ControlKind::Undo{read_count(cursor).value_or(1)}});
  }
  if (cursor.eat_keyword("redo")) return control(cursor, ControlKind{ControlKind::Redo{}});
  if (cursor.eat_keyword("scratch")) {
    return control(cursor, ControlKind{ControlKind::Scratch{read_count(cursor).value_or(1)}});
  }
  if (cursor.eat_keyword("confirm")) return control(cursor, ControlKind{ControlKind::Confirm{}});
  if (cursor.eat_keyword("define")) return parse_define(cursor);
  if (cursor.eat_keyword("open")) return parse_open(cursor);
  if (cursor.eat_keyword("close")) return parse_close(cursor);
  // This is an exact comparison, as in command_extent in segments.cc, which exempts only the exact
  // word "do" from the command budget. The two tests have to agree, or a request could be cut
  // short.
  if (cursor.peek_norm() == "do") {
    cursor.advance();
    std::string text;
    // The request keeps the words as they were given, not their normalised forms, joined by single
    // spaces. It takes everything to the end, so a final "cancel" becomes part of the text, and no
    // words at all give an empty text.
    for (; !cursor.at_end(); cursor.advance()) text += (text.empty() ? "" : " ") + cursor.peek()->text;
    return Statement{Statement::Intent{std::move(text)}};
  }
  if (cursor.eat_keyword("save")) return parse_save(cursor);
  if (cursor.eat_keyword("add")) return parse_add(cursor);
  if (cursor.peek_norm() == "set") {
    // The look-ahead runs on a copy, so the real cursor still stands on "set" when no "to" follows
    // and parse_invocation can read the command from its first word. Once "to" is found the choice
    // is final, even if parse_set then fails.
    WordCursor ahead = cursor;
    ahead.advance();
    if (scan_for_to(ahead)) {
      cursor.advance();
      return parse_set(cursor);
    }
  }
  return parse_invocation(cursor);
}

}  // namespace

bool scan_for_to(const WordCursor& cursor) {
  for (std::size_t i = 0; i < cursor.remaining(); ++i) {
    if (cursor.peek_norm(i) == "to") return true;
  }
  return false;
}

Result<Statement, StatementFailure> parse_statement(const ParserContext& context, std::span<const ParseWord> words) {
  if (words.empty()) return not_a_command_failure();
  WordCursor cursor(words, context);
  Parsed result = parse_form(cursor);
  // A command that fails anywhere after a (misheard) "cancel" was cancelled, not unrecognised.
  if (!result && std::holds_alternative<NotACommand>(result.error())) {
    // A new cursor is needed because parse_form has moved the first one. Only NotACommand is
    // rescanned: a refused macro name keeps its own error, and a statement that parsed is returned
    // even if "cancel" is among its words, as in a "do" request.
    WordCursor scan(words, context);
    for (std::size_t i = 0; i < words.size(); ++i) {
      if (scan.next_is("cancel", i)) return aborted();
    }
  }
  return result;
}

}  // namespace quillon
