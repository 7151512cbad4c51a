/*
 * Checks the JSON form of call chains, both through the shared helpers and through the public text
 * functions. The tests move from texts that come back unchanged, through looser texts that read
 * but are written in canonical form, to malformed texts with their exact messages. A last test
 * pins the tag lookup.
 */
#include "records/call_json.h"

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records_testing/json_test_support.h"

namespace quillon {
namespace {

using Chain = std::vector<Call>;

// The default argument map lets a row show a call without arguments, which must be written without
// an "args" member.
Call call(std::string func, ArgMap args = {}) { return Call{std::move(func), std::move(args)}; }

TEST(CallJsonTest, ChainsRoundTrip) {
  // The integer rows use both ends of the 64-bit range, which would lose digits if they passed
  // through a double. The last row mixes characters that need escapes with a slash that must stay
  // as it is.
  const std::pair<Chain, std::string> rows[] = {
      {{}, "[]"},
      {{call("trim_fillers")}, R"([{"func":"trim_fillers"}])"},
      // Names in byte order: upper case first.
      {{call("f", {{"b", {ArgValue::Word{"x"}}},
                   {"A", {ArgValue::Phrase{"p q"}}},
                   {"a", {ArgValue::Enum{"e"}}},
                   {"n", {ArgValue::Int{-5}}}})},
       R"([{"func":"f","args":{"A":{"phrase":"p q"},"a":{"enum":"e"},"b":{"word":"x"},"n":{"int":-5}}}])"},
      {{call("f", {{"max", {ArgValue::Int{INT64_MAX}}}, {"min", {ArgValue::Int{INT64_MIN}}}}), call("g")},
       R"([{"func":"f","args":{"max":{"int":9223372036854775807},"min":{"int":-9223372036854775808}}},{"func":"g"}])"},
      {{call("say", {{"text", {ArgValue::Phrase{"say \"hi\" \\ \n\x01 /"}}}})},
       R"([{"func":"say","args":{"text":{"phrase":"say \"hi\" \\ \n\u0001 /"}}}])"},
  };
  for (const auto& [chain, text] : rows) {
    expect_round_trip(chain, text);
    // The text function has to agree byte for byte with the form the helper checks.
    EXPECT_EQ(call_chain_to_json_text(chain), text);
    const auto read = parse_call_chain_json(text);
    // Must stop the test on failure, because the next line takes the value out of the result.
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(read.value(), chain);
  }
}

TEST(CallJsonTest, ReadsArrayFormsExtraMembersAndRepeatedArguments) {
  // Between them the rows cover the array form with and without arguments, an empty map and an
  // unknown member that both vanish on writing, a repeated name, and free white space.
  const LenientRow rows[] = {
      {R"([["trim_fillers"]])", R"([{"func":"trim_fillers"}])"},
      {R"([["f",{"n":{"int":1}}]])", R"([{"func":"f","args":{"n":{"int":1}}}])"},
      {R"([{"args":{},"func":"f","comment":{"any":[1,2]}}])", R"([{"func":"f"}])"},
      // The later value of a repeated argument name wins.
      {R"([{"func":"f","args":{"n":{"int":1},"n":{"word":"two"}}}])", R"([{"func":"f","args":{"n":{"word":"two"}}}])"},
      {" [ { \"func\" : \"f\" ,\n \"args\" : { \"n\" : { \"int\" : 1 } } } ] \n", R"([{"func":"f","args":{"n":{"int":1}}}])"},
  };
  for (const auto& row : rows) expect_reads_as<Chain>(row.text, row.canonical);
}

TEST(CallJsonTest, RefusesMalformedCalls) {
  // The integer 9223372036854775808 is one more than the greatest 64-bit value. 1e2 is refused
  // although it is a whole number, because an exponent makes it a floating point number. The
  // object given in place of the chain reports column 0, as the error arises before any byte is
  // taken in.
  const ErrorRow rows[] = {
      {R"([{"args":{}}])", "missing field `func` at line 1 column 12"},
      {R"([{"func":"f","func":"g"}])", "duplicate field `func` at line 1 column 19"},
      {R"([{"func":"f","args":{},"args":{}}])", "duplicate field `args` at line 1 column 29"},
      {R"([[]])", "invalid length 0, expected struct Call with 2 elements at line 1 column 3"},
      {R"([["f",{},1]])", "trailing characters at line 1 column 10"},
      {R"([{"func":"f","args":{"n":{"float":1}}}])",
       "unknown variant `float`, expected one of `phrase`, `word`, `enum`, `int` at line 1 column 33"},
      {R"([{"func":"f","args":{"n":"phrase"}}])",
       "invalid type: unit variant, expected newtype variant at line 1 column 33"},
      {R"([{"func":"f","args":{"n":{"int":1,"word":"x"}}}])", "expected value at line 1 column 33"},
      {R"([{"func":"f","args":{"n":{"int":9223372036854775808}}}])",
       "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 51"},
      {R"([{"func":"f","args":{"n":{"int":1.5}}}])", "invalid type: floating point `1.5`, expected i64 at line 1 column 35"},
      {R"([{"func":"f","args":{"n":{"int":1e2}}}])",
       "invalid type: floating point `100.0`, expected i64 at line 1 column 35"},
      {R"([{"func":"f","args":null}])", "invalid type: null, expected a map at line 1 column 24"},
      {R"([{"func":5}])", "invalid type: integer `5`, expected a string at line 1 column 10"},
      {R"({"func":"f"})", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"([5])", "invalid type: integer `5`, expected struct Call at line 1 column 2"},
      {R"([] x)", "trailing characters at line 1 column 4"},
  };
  for (const auto& row : rows) {
    expect_read_error<Chain>(row.text, row.error);
    // The public parser must pass on the same message and position unchanged.
    EXPECT_EQ(parse_call_chain_json(row.text).error(), row.error);
  }
}

TEST(CallJsonTest, ArgumentTagsMatchExactly) {
  // The first and last tags pin both ends of the index order, and "Int" shows that case counts.
  EXPECT_EQ(match_arg_value_tag("phrase"), 0u);
  EXPECT_EQ(match_arg_value_tag("int"), 3u);
  EXPECT_EQ(match_arg_value_tag("Int"), std::nullopt);
}

}  // namespace
}  // namespace quillon
