/*
 * Turns the words at a cursor into calls by matching them against the registry's surfaces, then
 * the user's macro names. A chain is a loop over single calls, and each call hands the cursor on
 * to the argument reader, which picks a way of reading by the declared type. All of them share
 * that one cursor, and a failure does not put it back where it started. An absent optional value
 * is an empty optional, while NotACommand ends the whole parse.
 */
#include "grammar/calls.h"

#include <algorithm>

#include "model/words.h"
#include "registry/registry.h"

namespace quillon {
namespace {


// A quoted phrase (typed text only): from a word opening with a double quote to the first word that
// closes one. Reserved words, intro words and pauses do not end it.
Result<std::optional<std::string>, NotACommand> read_quoted_phrase(WordCursor& cursor) {
  // An empty optional means no quote opens here, so the caller may try an unquoted phrase; an
  // error means a quote opened but gave no usable phrase.
  const ParseWord* first = cursor.peek();
  if (!cursor.context().allow_quotes || first == nullptr || !first->text.starts_with('"')) {
    return std::optional<std::string>();
  }
  std::vector<std::string> pieces;
  // Only peeks ahead, so the cursor stays put until the closing quote is found.
  for (std::size_t i = 0; cursor.peek(i) != nullptr; ++i) {
    std::string_view piece = cursor.peek(i)->text;
    if (i == 0) piece.remove_prefix(1);  // a lone quote opens the phrase and adds nothing
    const bool closes = !piece.empty() && piece.back() == '"';
    if (closes) piece.remove_suffix(1);
    pieces.emplace_back(piece);
    if (closes) {
      cursor.advance(i + 1);
      // Lone quotes leave empty pieces, so the joined text is trimmed before the check for an
      // empty phrase.
      std::string value(trim_white_space(join_words(pieces)));
      if (value.empty()) return make_error(NotACommand{});
      return std::optional<std::string>(std::move(value));
    }
  }
  return make_error(NotACommand{});  // the quote never closes
}

// An unquoted phrase: words up to a reserved word, the next argument's intro, or (spoken) a long pause.
std::optional<std::string> read_unquoted_phrase(WordCursor& cursor, const std::optional<std::string>& stop_word) {
  const ParserContext& context = cursor.context();
  std::vector<std::string> words;
  while (!cursor.at_end()) {
    // Stop checks use the normalized word, but the phrase keeps the word's own text. The word that
    // stops it is not consumed, so the next argument can still read its intro.
    const std::string_view norm = cursor.peek_norm();
    if (is_reserved_word(norm)) break;
    if (stop_word && fuzzy_match(context.phonetic_length, norm, *stop_word)) break;
    // The first word is taken whatever its pause, or a pause before the phrase would leave it
    // empty.
    if (!words.empty() && context.has_pauses && cursor.peek()->pause_ms >= context.pause_rules.phrase_pause_ms) break;
    words.push_back(cursor.peek()->text);
    cursor.advance();
  }
  if (words.empty()) return std::nullopt;
  return join_words(words);
}

// Reads the arguments of `fn` into `call`; false when a required argument is missing.
Result<bool, NotACommand> read_arguments(WordCursor& cursor, const FunctionSpec& fn, Call& call) {
  const ParserContext& context = cursor.context();
  for (std::size_t i = 0; i < fn.args.size(); ++i) {
    const ArgSpec& arg = fn.args[i];
    if (arg.intro && !cursor.eat_keyword(*arg.intro)) {
      // An optional argument skipped here gets no entry in the call, not even its declared
      // default.
      if (arg.required) return false;
      continue;
    }
    std::optional<ArgValue> value;
    switch (arg.type) {
      case ArgType::Word:
        if (auto word = read_single_name(cursor)) value = ArgValue{ArgValue::Word{std::move(*word)}};
        break;
      case ArgType::Enum: {
        const std::string_view spoken = cursor.peek_norm();
        const auto match = cursor.at_end() ? arg.values.end()
                                           : std::find_if(arg.values.begin(), arg.values.end(), [&](const std::string& v) {
                                               return fuzzy_match(context.phonetic_length, spoken, v);
                                             });
        // Without a match the cursor does not move, so the word is left for the next argument.
        if (match != arg.values.end()) {
          cursor.advance();
          value = ArgValue{ArgValue::Enum{*match}};  // the declared spelling, not the spoken word
        } else if (!arg.required && arg.default_value) {
          value = ArgValue{ArgValue::Enum{*arg.default_value}};
        }
        break;
      }
      case ArgType::Int: {
        const auto number = cursor.at_end() ? std::nullopt : parse_number_word(cursor.peek_norm());
        if (!number) return false;  // even an optional number is skipped only through its intro
        cursor.advance();
        // The result is ignored: the unit word may be left out.
        if (arg.unit) cursor.eat_keyword(*arg.unit);
        value = ArgValue{ArgValue::Int{*number}};
        break;
      }
      case ArgType::Phrase: {
        // A quote that never closes fails the call here instead of being read as an unquoted
        // phrase.
        QUILLON_TRY_ASSIGN(std::optional<std::string> quoted, read_quoted_phrase(cursor));
        if (quoted) {
          value = ArgValue{ArgValue::Phrase{std::move(*quoted)}};
          break;
        }
        // Only the very next argument's intro ends the phrase; the last argument has no stop word.
        const std::optional<std::string> stop =
            i + 1 < fn.args.size() ? fn.args[i + 1].intro : std::optional<std::string>();
        if (auto phrase = read_unquoted_phrase(cursor, stop)) value = ArgValue{ArgValue::Phrase{std::move(*phrase)}};
        break;
      }
    }
    if (value) {
      call.args.insert_or_assign(arg.name, std::move(*value));
    } else if (arg.required) {
      return false;
    }
  }
  return true;
}

}  // namespace

// Decided by kind alone, so a function of a new kind can be called unless it is listed here.
bool has_own_statement(const FunctionSpec& fn) {
  return fn.impl_kind == ImplKind::Define || fn.impl_kind == ImplKind::BlockOpen ||
         fn.impl_kind == ImplKind::BlockClose;
}

Result<Call, NotACommand> parse_call(WordCursor& cursor) {
  const ParserContext& context = cursor.context();
  const Registry& registry = context.registry();
  for (const Surface& surface : registry.surfaces()) {
    const FunctionSpec& fn = registry.functions()[surface.function];
    // The length check keeps the peeks below within the remaining words: a two-word surface is
    // passed over when one word is left.
    if (has_own_statement(fn) || surface.words.size() > cursor.remaining()) continue;
    bool matches = true;
    for (std::size_t i = 0; i < surface.words.size() && matches; ++i) {
      matches = fuzzy_match(context.phonetic_length, cursor.peek_norm(i), surface.words[i]);
    }
    if (!matches) continue;
    cursor.advance(surface.words.size());
    Call call{fn.name, {}};
    // The first matching surface is final: if its arguments fail, no later surface or macro is
    // tried.
    QUILLON_TRY_ASSIGN(const bool complete, read_arguments(cursor, fn, call));
    if (!complete) return make_error(NotACommand{});
    return call;
  }
  if (!cursor.at_end()) {
    // Reached only when no surface matched, so a function wins over a macro of the same name. The
    // call carries the stored name, not the spoken word, and the macro's chain is not expanded
    // here.
    for (const auto& [name, chain] : context.user_macros) {
      if (fuzzy_match(context.phonetic_length, cursor.peek_norm(), name)) {
        cursor.advance();
        return Call{name, {}};
      }
    }
  }
  return make_error(NotACommand{});
}

Result<std::vector<Call>, NotACommand> parse_call_chain(WordCursor& cursor) {
  std::vector<Call> chain;
  do {
    // Runs at least once, so a chain is never empty, and a trailing "then" with no words after it
    // fails the whole chain.
    QUILLON_TRY_ASSIGN(Call call, parse_call(cursor));
    chain.push_back(std::move(call));
  } while (cursor.eat_keyword("then"));
  return chain;
}

}  // namespace quillon
