/*
 * Pins down what the JSON reader accepts and the exact text and column of its errors, by reading
 * short literals as integers, texts, booleans, lists and two small records. Most checks go through
 * `parse_json_text` or the shared support helpers, which find the `read_json` and `write_json`
 * overloads declared here for the records; the nesting checks drive a `JsonReader` directly.
 * Expected errors are compared as whole strings, so a change of wording or position shows up as a
 * failing row.
 */
#include "records/json_reader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records/json_record.h"
#include "records_testing/json_test_support.h"

namespace quillon {
namespace {

// A small record standing for every stored record: one required field and one optional field.
struct Pair {
  std::uint64_t a = 0;
  std::optional<std::string> b;
  bool operator==(const Pair&) const = default;
};

// One list serves reading and writing, and its order carries meaning: it is the key order of the
// written text, the position of each field in the array form (`[7,"x"]` gives a = 7, b = "x") and
// the order of names in the unknown-field error. `p` is deduced so that const and mutable records
// both fit.
constexpr auto kPairFields = [](auto& p, auto&& field) {
  field("a", p.a, Presence::Required);
  field("b", p.b, Presence::Omitted);
};

void write_json(JsonWriter& w, const Pair& p) { write_record(w, p, kPairFields); }
// The quoted name is what errors show as the expected type, as in "expected struct Pair with 2
// elements".
void read_json(JsonReader& r, Pair& p) { read_record(r, "struct Pair", p, kPairFields); }

// The same fields, for a record that refuses keys it does not have.
struct StrictPair : Pair {};
// The last argument turns an unknown key into an error instead of a skipped value. Without this
// overload a `StrictPair` would bind to the `Pair&` reader through its base and be read leniently.
void read_json(JsonReader& r, StrictPair& p) { read_record(r, "struct StrictPair", p, kPairFields, true); }

// The error of reading `text` as one value of any kind, or "" when it reads.
std::string skim_error(std::string_view text) {
  JsonReader r(text);
  try {
    // No target type is involved, so the nesting limit is met by skipping alone. The exception has
    // to be caught here because `parse_json_text` is not in between.
    r.skip_value();
    r.finish();
  } catch (const JsonError& e) {
    return e.message;
  }
  return "";
}

TEST(JsonReaderTest, IntegersWithinTheirRanges) {
  EXPECT_EQ(parse_json_text<std::uint64_t>("18446744073709551615").value(), UINT64_MAX);
  EXPECT_EQ(parse_json_text<std::uint64_t>("0").value(), 0u);
  EXPECT_EQ(parse_json_text<std::uint8_t>("255").value(), 255);
  EXPECT_EQ(parse_json_text<std::int64_t>("9223372036854775807").value(), INT64_MAX);
  EXPECT_EQ(parse_json_text<std::int64_t>("-9223372036854775808").value(), INT64_MIN);
  EXPECT_EQ(parse_json_text<std::int64_t>(" \n\t-5\r\n ").value(), -5);
}

TEST(JsonReaderTest, RefusesNumbersOutsideTheField) {
  // An integer too large for 64 bits is held as floating point, so it fails as a wrong type, while
  // `-1` is still an integer and fails as a wrong value. `[1]` reports column 0 because an array
  // is named without being consumed. `1e400` fails while the number itself is read, before the
  // expected type matters.
  const ErrorRow u64_rows[] = {
      {"18446744073709551616", "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 20"},
      {"-1", "invalid value: integer `-1`, expected u64 at line 1 column 2"},
      {"5.0", "invalid type: floating point `5.0`, expected u64 at line 1 column 3"},
      {"5e0", "invalid type: floating point `5.0`, expected u64 at line 1 column 3"},
      {"1E3", "invalid type: floating point `1000.0`, expected u64 at line 1 column 3"},
      {"2.5e-7", "invalid type: floating point `2.5e-7`, expected u64 at line 1 column 6"},
      {"1e21", "invalid type: floating point `1e21`, expected u64 at line 1 column 4"},
      {"\"3\"", "invalid type: string \"3\", expected u64 at line 1 column 3"},
      {"null", "invalid type: null, expected u64 at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected u64 at line 1 column 4"},
      {"[1]", "invalid type: sequence, expected u64 at line 1 column 0"},
      {"1e400", "number out of range at line 1 column 5"},
  };
  for (const auto& row : u64_rows) expect_read_error<std::uint64_t>(row.text, row.error);

  const ErrorRow u8_rows[] = {
      {"256", "invalid value: integer `256`, expected u8 at line 1 column 3"},
      {"-1", "invalid value: integer `-1`, expected u8 at line 1 column 2"},
      {"2.5", "invalid type: floating point `2.5`, expected u8 at line 1 column 3"},
  };
  for (const auto& row : u8_rows) expect_read_error<std::uint8_t>(row.text, row.error);

  // 9223372036854775808 still fits an unsigned integer, so it is a wrong value; one below the
  // signed minimum becomes floating point, so it is a wrong type. `-0` is refused as well, since
  // minus zero is kept as floating point.
  const ErrorRow i64_rows[] = {
      {"9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 19"},
      {"-9223372036854775809",
       "invalid type: floating point `-9223372036854776000.0`, expected i64 at line 1 column 20"},
      {"-0", "invalid type: floating point `-0.0`, expected i64 at line 1 column 2"},
      {"0.5", "invalid type: floating point `0.5`, expected i64 at line 1 column 3"},
  };
  for (const auto& row : i64_rows) expect_read_error<std::int64_t>(row.text, row.error);
}

TEST(JsonReaderTest, SyntaxErrorsNameWhereReadingStopped) {
  // Syntax errors win over type errors: `nulx` is read as an integer, yet the broken word is
  // reported, because the value has to be read before it can be described. At the end of the text
  // the column is that of the last byte present.
  const ErrorRow rows[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"5 6", "trailing characters at line 1 column 3"},
      {"01", "invalid number at line 1 column 2"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.e", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+x", "invalid number at line 1 column 4"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
  };
  for (const auto& row : rows) expect_read_error<std::uint64_t>(row.text, row.error);

  const ErrorRow list_rows[] = {
      {"[1,]", "trailing comma at line 1 column 4"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[1,\n 2,\n  x]", "expected value at line 3 column 3"},
      {"{}", "invalid type: map, expected a sequence at line 1 column 0"},
  };
  for (const auto& row : list_rows) expect_read_error<std::vector<std::uint64_t>>(row.text, row.error);

  // In the last row the text ends where the colon should come, and that counts as an unfinished
  // object, not an unfinished value.
  const ErrorRow object_rows[] = {
      {R"({"a" 1})", "expected `:` at line 1 column 6"},
      {R"({"a":1,})", "trailing comma at line 1 column 8"},
      {R"({"a":1 "b":"x"})", "expected `,` or `}` at line 1 column 8"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"a":1)", "EOF while parsing an object at line 1 column 6"},
      {R"({"a":1,"b")", "EOF while parsing an object at line 1 column 10"},
  };
  for (const auto& row : object_rows) expect_read_error<Pair>(row.text, row.error);
}

TEST(JsonReaderTest, StringsDecodeEscapesAndRefuseMalformedText) {
  // The escaped and the raw form of a character read the same, and write back raw.
  expect_reads_as<std::string>(R"("caf\u00e9")", "\"caf\xc3\xa9\"");
  expect_reads_as<std::string>("\"caf\xc3\xa9\"", "\"caf\xc3\xa9\"");
  expect_reads_as<std::string>(R"("\ud83d\ude00 \/ \b\f\n\r\t \" \\ \u001F")",
                               "\"\xf0\x9f\x98\x80 / \\b\\f\\n\\r\\t \\\" \\\\ \\u001f\"");

  // A bad escape or control character is reported at the offending byte, but bytes that are not
  // valid UTF-8 are reported at the closing quotation mark: `\xff` sits at column 2 and the error
  // names column 3. The bytes ed a0 80 encode a surrogate, which UTF-8 does not allow.
  const ErrorRow rows[] = {
      {R"("a\qb")", "invalid escape at line 1 column 4"},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {R"("abc)", "EOF while parsing a string at line 1 column 4"},
      {R"("a\)", "EOF while parsing a string at line 1 column 3"},
      {R"("\ud800")", "lone leading surrogate in hex escape at line 1 column 8"},
      {R"("\ud800\u0041")", "lone leading surrogate in hex escape at line 1 column 13"},
      {R"("\udc00")", "lone leading surrogate in hex escape at line 1 column 7"},
      {R"("\u12G4")", "invalid escape at line 1 column 6"},
      {R"("\u12)", "EOF while parsing a string at line 1 column 5"},
      {"\"\xff\"", "invalid unicode code point at line 1 column 3"},
      {"\"\xed\xa0\x80\"", "invalid unicode code point at line 1 column 5"},
      {"5", "invalid type: integer `5`, expected a string at line 1 column 1"},
      {"null", "invalid type: null, expected a string at line 1 column 4"},
  };
  for (const auto& row : rows) expect_read_error<std::string>(row.text, row.error);
}

TEST(JsonReaderTest, BooleansAreOnlyTrueAndFalse) {
  EXPECT_TRUE(parse_json_text<bool>("true").value());
  EXPECT_FALSE(parse_json_text<bool>(" false ").value());
  expect_read_error<bool>("1", "invalid type: integer `1`, expected a boolean at line 1 column 1");
  expect_read_error<bool>(R"("true")", "invalid type: string \"true\", expected a boolean at line 1 column 6");
}

TEST(JsonReaderTest, NestingStopsAtLevel128) {
  auto nested = [](std::size_t levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_EQ(skim_error(nested(127)), "");
  // The level that reaches the limit fails at its own opening bracket, so 127 levels pass and the
  // 128th is named by its column.
  EXPECT_EQ(skim_error(nested(128)), "recursion limit exceeded at line 1 column 128");
  // Arrays and objects share one depth count: 127 arrays with an object inside fail just as 128
  // arrays do.
  EXPECT_EQ(skim_error(std::string(127, '[') + "{}" + std::string(127, ']')),
            "recursion limit exceeded at line 1 column 128");
}

TEST(JsonReaderTest, RecordsReadFromObjectsOrArrays) {
  expect_round_trip(Pair{7, "x"}, R"({"a":7,"b":"x"})");
  expect_round_trip(Pair{7, std::nullopt}, R"({"a":7})");

  // Each text reads, but is written back in the canonical form beside it. The skipped `zz` values
  // show that a brace inside a string does not end the object, and that `1e400`, an error for a
  // wanted number, passes when its value is dropped.
  const LenientRow rows[] = {
      {R"({"b":"x","a":7})", R"({"a":7,"b":"x"})"},
      {" {\n\t\"a\" :\r\n 7 , \"b\" : null } \n", R"({"a":7})"},
      {R"({"zz":{"deep":[1,{"x":null}],"s":"}"},"a":7})", R"({"a":7})"},
      {R"({"zz":[1e400,-0,18446744073709551616],"a":7})", R"({"a":7})"},
      {R"([7])", R"({"a":7})"},
      {R"([7,null])", R"({"a":7})"},
      {R"([7,"x"])", R"({"a":7,"b":"x"})"},
  };
  for (const auto& row : rows) expect_reads_as<Pair>(row.text, row.canonical);

  // A duplicate is reported once its key is read, before its value, and a first value of null
  // still counts as seen. A missing field is only known at the end, so it names the closing brace,
  // column 9 of `{"b":"x"}`. Unknown fields are dropped but must still be well formed, as the last
  // two rows show.
  const ErrorRow errors[] = {
      {R"({"a":1,"a":1})", "duplicate field `a` at line 1 column 10"},
      {R"({"b":null,"b":"x","a":1})", "duplicate field `b` at line 1 column 13"},
      {R"({"b":"x"})", "missing field `a` at line 1 column 9"},
      {R"([])", "invalid length 0, expected struct Pair with 2 elements at line 1 column 2"},
      {R"([1,"x",3])", "trailing characters at line 1 column 8"},
      {R"([1,"x",])", "trailing comma at line 1 column 8"},
      {R"("x")", "invalid type: string \"x\", expected struct Pair at line 1 column 3"},
      {R"({"a":1,"zz":"open})", "EOF while parsing a string at line 1 column 18"},
      {R"({"a":1,"zz":[1,}]})", "expected value at line 1 column 16"},
  };
  for (const auto& row : errors) expect_read_error<Pair>(row.text, row.error);

  // The column is that of the key's closing quotation mark; the value 2 is not reached.
  expect_read_error<StrictPair>(R"({"a":1,"c":2})", "unknown field `c`, expected `a` or `b` at line 1 column 10");
  EXPECT_TRUE(parse_json_text<StrictPair>(R"({"b":"x","a":1})").ok());
}

TEST(JsonReaderTest, FloatTextIsTheShortestThatReadsBack) {
  // The rows sit on both sides of the switch to an exponent: 1e-5 is written out while 1e-6 is
  // not, and 1e20 still appears in full digits with `.0` added. The sign of minus zero is kept.
  const std::pair<double, std::string> rows[] = {
      {0.0, "0.0"},          {-0.0, "-0.0"},       {1.5, "1.5"},         {100.0, "100.0"},
      {0.001, "0.001"},      {1e-5, "0.00001"},    {1e-6, "1e-6"},       {1.25e-9, "1.25e-9"}, {1e20, "100000000000000000000.0"},
      {1.5e300, "1.5e300"}, {-2.5e21, "-2.5e21"}, {0.1, "0.1"},
  };
  for (const auto& [value, text] : rows) EXPECT_EQ(float_text(value), text);
}

}  // namespace
}  // namespace quillon
