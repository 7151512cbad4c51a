/*
 * Tests the JSON forms of scope phrases and selectors from both sides: the exact canonical text,
 * the looser spellings that read to the same value, and the refusals with their complete messages.
 * Nested types such as between ends, units and predicates have no tests of their own and are
 * covered through the scopes that contain them. The tables feed shared helpers, so a new variant
 * needs a round-trip row and, where it has fields, a malformed one.
 */
#include "records/scope_json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records_testing/json_test_support.h"

namespace quillon {
namespace {

using S = ScopePhrase;
using Pred = EachPredicate;

// The rows cover the nine scope variants and, inside them, both between ends, the three each units
// and the three predicates. An each scope appears with neither, one or both of its optional
// members, which shows that an unset one leaves no key behind. The length limits run from 0 to
// 18446744073709551615, the ends of the unsigned 64-bit range.
TEST(ScopeJsonTest, EveryScopeRoundTrips) {
  const std::vector<std::pair<S, std::string>> rows = {
      {{S::LastSentence{}}, R"("last_sentence")"},
      {{S::LastParagraph{}}, R"("last_paragraph")"},
      {{S::SinceMarker{"m1"}}, R"({"since_marker":{"name":"m1"}})"},
      {{S::SinceLastCommand{}}, R"("since_last_command")"},
      {{S::EverythingBeforeThis{}}, R"("everything_before_this")"},
      {{S::EntireSession{}}, R"("entire_session")"},
      {{S::Between{"m1", {BetweenEnd::Here{}}}}, R"({"between":{"a":"m1","b":"here"}})"},
      {{S::Between{"m1", {BetweenEnd::Marker{"m2"}}}}, R"({"between":{"a":"m1","b":{"marker":"m2"}}})"},
      {{S::Variable{"intro \"x\""}}, R"({"variable":{"name":"intro \"x\""}})"},
      {{S::Each{EachUnit::Paragraph, {}, {}}}, R"({"each":{"unit":"paragraph"}})"},
      {{S::Each{EachUnit::Sentence, Pred{Pred::LongerThan{40, LengthUnit::Words}}, "d"}},
       R"({"each":{"unit":"sentence","predicate":{"longer_than":{"n":40,"unit":"words"}},"domain":"d"}})"},
      {{S::Each{EachUnit::Section, Pred{Pred::ShorterThan{18446744073709551615u, LengthUnit::Sentences}}, {}}},
       R"({"each":{"unit":"section","predicate":{"shorter_than":{"n":18446744073709551615,"unit":"sentences"}}}})"},
      {{S::Each{EachUnit::Sentence, Pred{Pred::ShorterThan{0, LengthUnit::Words}}, {}}},
       R"({"each":{"unit":"sentence","predicate":{"shorter_than":{"n":0,"unit":"words"}}}})"},
      {{S::Each{EachUnit::Sentence, Pred{Pred::Containing{"a\\b\n\x02"}}, "region"}},
       R"({"each":{"unit":"sentence","predicate":{"containing":{"term":"a\\b\n\u0002"}},"domain":"region"}})"},
  };
  for (const auto& [scope, text] : rows) expect_round_trip(scope, text);
}

// The two selectors without data are bare strings; the other four are objects with one field,
// which is "term" for the text matches but "list" for in_list.
TEST(ScopeJsonTest, EverySelectorRoundTrips) {
  const std::vector<std::pair<Selector, std::string>> rows = {
      {{Selector::StartsWith{"re"}}, R"({"starts_with":{"term":"re"}})"},
      {{Selector::EndsWith{"ing"}}, R"({"ends_with":{"term":"ing"}})"},
      {{Selector::Contains{"\"q\""}}, R"({"contains":{"term":"\"q\""}})"},
      {{Selector::IsCapitalized{}}, R"("is_capitalized")"},
      {{Selector::IsNumber{}}, R"("is_number")"},
      {{Selector::InList{"fillers"}}, R"({"in_list":{"list":"fillers"}})"},
  };
  for (const auto& [selector, text] : rows) expect_round_trip(selector, text);
}

// The right side is the canonical text for the looser form on the left. A null optional equals a
// missing one, so {"unit":"paragraph","predicate":null,"domain":null} and ["paragraph"] end up the
// same. Array and object forms may be mixed at different depths, as in
// ["sentence",{"containing":["x"]},"d"]. An unknown member is skipped whole, even when its value
// is nested like [1,{}], and white space between tokens has no effect.
TEST(ScopeJsonTest, ReadsTheOtherAcceptedForms) {
  const LenientRow scopes[] = {
      {R"({"each":{"unit":"paragraph","predicate":null,"domain":null}})", R"({"each":{"unit":"paragraph"}})"},
      {R"({"each":["paragraph"]})", R"({"each":{"unit":"paragraph"}})"},
      {R"({"each":["sentence",{"containing":["x"]},"d"]})",
       R"({"each":{"unit":"sentence","predicate":{"containing":{"term":"x"}},"domain":"d"}})"},
      {R"({"each":{"domain":"d","unit":{"sentence":null},"predicate":{"longer_than":[3,"words"]}}})",
       R"({"each":{"unit":"sentence","predicate":{"longer_than":{"n":3,"unit":"words"}},"domain":"d"}})"},
      {R"({"between":{"a":"m1","b":{"here":null}}})", R"({"between":{"a":"m1","b":"here"}})"},
      {R"({"between":["m1",{"marker":"m2"}]})", R"({"between":{"a":"m1","b":{"marker":"m2"}}})"},
      {R"({"since_marker":["m1"]})", R"({"since_marker":{"name":"m1"}})"},
      {R"({"last_sentence":null})", R"("last_sentence")"},
      {R"({"variable":{"note":[1,{}],"name":"v"}})", R"({"variable":{"name":"v"}})"},
      {" { \"variable\" :\n { \"name\" : \"v\" } } ", R"({"variable":{"name":"v"}})"},
  };
  for (const auto& row : scopes) expect_reads_as<S>(row.text, row.canonical);
  // Selectors follow the same two rules: a tag without data also reads from a null value, and the
  // fields of a struct variant also read from an array.
  expect_reads_as<Selector>(R"({"is_number":null})", R"("is_number")");
  expect_reads_as<Selector>(R"({"in_list":["fillers"]})", R"({"in_list":{"list":"fillers"}})");
}

// Short arrays fail by what they lack: ["paragraph"] is accepted above since the rest is optional,
// but [] has no unit and reports length 0 out of 3. A fourth element fails at column 31, where it
// starts. Limits must be written as integers, so 2.0 and 1e3 are refused although their values are
// whole. A null where a union is expected gives "expected value" and not a type error, because a
// union starts with a string or an object.
TEST(ScopeJsonTest, RefusesMalformedScopes) {
  // A union object holds exactly one key. In the row with both "variable" and "each", reading
  // stops at column 24, the brace that ends the first value, because the outer object should close
  // there.
  const ErrorRow rows[] = {
      {R"({"since_marker":[]})",
       "invalid length 0, expected struct variant ScopePhrase::SinceMarker with 1 element at line 1 column 18"},
      {R"({"each":[]})", "invalid length 0, expected struct variant ScopePhrase::Each with 3 elements at line 1 column 10"},
      {R"({"each":["sentence",null,null,null]})", "trailing characters at line 1 column 31"},
      {R"({"between":["m1"]})",
       "invalid length 1, expected struct variant ScopePhrase::Between with 2 elements at line 1 column 17"},
      {R"({"last_sentence":{}})", "invalid type: map, expected unit at line 1 column 17"},
      {R"("since_marker")", "invalid type: unit variant, expected struct variant at line 1 column 14"},
      {R"({"since_marker":"m1"})",
       "invalid type: string \"m1\", expected struct variant ScopePhrase::SinceMarker at line 1 column 20"},
      {R"({"variable":{"name":"a","name":"a"}})", "duplicate field `name` at line 1 column 30"},
      {R"({"variable":{}})", "missing field `name` at line 1 column 14"},
      {R"({"between":{"a":"m1","b":null}})", "expected value at line 1 column 26"},
      {R"({"between":{"a":"m1","b":"marker"}})",
       "invalid type: unit variant, expected newtype variant at line 1 column 33"},
      {R"({"between":{"a":"m1","b":{"there":null}}})",
       "unknown variant `there`, expected `marker` or `here` at line 1 column 33"},
      {R"({"each":{"unit":"word"}})",
       "unknown variant `word`, expected one of `sentence`, `paragraph`, `section` at line 1 column 22"},
      {R"({"each":{"unit":"sentence","predicate":{"longer_than":{"n":-1,"unit":"words"}}}})",
       "invalid value: integer `-1`, expected u64 at line 1 column 61"},
      {R"({"each":{"unit":"sentence","predicate":{"longer_than":{"n":2.0,"unit":"words"}}}})",
       "invalid type: floating point `2.0`, expected u64 at line 1 column 62"},
      {R"({"each":{"unit":"sentence","predicate":{"longer_than":{"n":1e3,"unit":"words"}}}})",
       "invalid type: floating point `1000.0`, expected u64 at line 1 column 62"},
      {R"({"each":{"unit":"sentence","predicate":{"longer_than":{"n":"3","unit":"words"}}}})",
       "invalid type: string \"3\", expected u64 at line 1 column 62"},
      {R"({"each":{"unit":"sentence","predicate":{"longer_than":{"n":3,"unit":"letters"}}}})",
       "unknown variant `letters`, expected `words` or `sentences` at line 1 column 77"},
      {R"({"each":{"unit":"sentence","predicate":{"within":{}}}})",
       "unknown variant `within`, expected one of `longer_than`, `shorter_than`, `containing` at line 1 column 48"},
      {R"("everything")",
       "unknown variant `everything`, expected one of `last_sentence`, `last_paragraph`, `since_marker`, "
       "`since_last_command`, `everything_before_this`, `entire_session`, `between`, `variable`, `each` at line 1 "
       "column 12"},
      {R"({"variable":{"name":"v"},"each":{"unit":"sentence"}})", "expected value at line 1 column 24"},
      {R"(null)", "expected value at line 1 column 1"},
  };
  // The lists of expected names follow the order of the tag tables, so reordering a table shows up
  // here as well as in the round trips.
  for (const auto& row : rows) expect_read_error<S>(row.text, row.error);
}

// The two shapes are not interchangeable: a tag with fields is refused as the bare string
// "contains", and a tag without data is refused with any value but null, as in {"is_number":true}.
// An empty object and an empty array both lack the list, but the first names the missing field and
// the second gives its length.
TEST(ScopeJsonTest, RefusesMalformedSelectors) {
  const ErrorRow rows[] = {
      {R"("contains")", "invalid type: unit variant, expected struct variant at line 1 column 10"},
      {R"({"contains":{"term":"a","term":"b"}})", "duplicate field `term` at line 1 column 30"},
      {R"({"in_list":{}})", "missing field `list` at line 1 column 13"},
      {R"({"in_list":[]})", "invalid length 0, expected struct variant Selector::InList with 1 element at line 1 column 13"},
      {R"({"is_number":true})", "invalid type: boolean `true`, expected unit at line 1 column 17"},
      {R"("is_verb")",
       "unknown variant `is_verb`, expected one of `starts_with`, `ends_with`, `contains`, `is_capitalized`, "
       "`is_number`, `in_list` at line 1 column 9"},
  };
  for (const auto& row : rows) expect_read_error<Selector>(row.text, row.error);
}

}  // namespace
}  // namespace quillon
