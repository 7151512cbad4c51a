/*
 * Pins the writer's output byte for byte: one test sends single strings through a small helper
 * into the escaping function, the other drives one writer through nested calls and compares the
 * finished text.
 */
#include "records/json_writer.h"

#include <cstdint>
#include <limits>
#include <string>

#include <gtest/gtest.h>

namespace quillon {
namespace {

std::string as_json_string(std::string_view text) {
  std::string out;
  append_json_string(out, text);
  return out;
}

TEST(JsonWriterTest, EscapesExactlyTheFixedTable) {
  struct Row {
    std::string in;
    std::string out;
  };
  // The zero byte needs the count constructor, because a literal would end at it and give an empty
  // string. In the last row the literal is split after \x1f, since a hex escape takes in every hex
  // digit that follows and would swallow the f.
  const Row rows[] = {
      {"plain", R"("plain")"},
      {"", R"("")"},
      {"\"", R"("\"")"},
      {"\\", R"("\\")"},
      {"\b", R"("\b")"},
      {"\t", R"("\t")"},
      {"\n", R"("\n")"},
      {"\f", R"("\f")"},
      {"\r", R"("\r")"},
      {std::string(1, '\0'), R"("\u0000")"},
      {"\x01", R"("\u0001")"},
      {"\x0b", R"("\u000b")"},
      {"\x1f", R"("\u001f")"},
      {"/", R"("/")"},
      {"\x7f", "\"\x7f\""},
      {"\xc3\xa9", "\"\xc3\xa9\""},
      {"\xe2\x80\xa8", "\"\xe2\x80\xa8\""},  // U+2028 stays raw too
      {"a\"b\\c/d\te\x1f" "f\x7f\xc3\xa9", "\"a\\\"b\\\\c/d\\te\\u001ff\x7f\xc3\xa9\""},
  };
  for (const auto& row : rows) EXPECT_EQ(as_json_string(row.in), row.out) << row.out;
}

TEST(JsonWriterTest, WritesCompactTextWithSeparatorsInWritingOrder) {
  JsonWriter w;
  w.begin_object();
  w.key("z").begin_array().unsigned_value(0).begin_object().key("k").null_value().end_object().end_array();
  w.key("a\"").bool_value(true);
  w.key("max").unsigned_value(std::numeric_limits<std::uint64_t>::max());
  w.key("min").signed_value(std::numeric_limits<std::int64_t>::min());
  w.key("neg").signed_value(-5).key("f").bool_value(false);
  w.key("empty").begin_object().end_object().key("none").begin_array().end_array();
  w.end_object();
  EXPECT_EQ(w.take(),
            R"({"z":[0,{"k":null}],"a\"":true,"max":18446744073709551615,"min":-9223372036854775808,)"
            R"("neg":-5,"f":false,"empty":{},"none":[]})");
  // take() hands the text over and leaves the writer with none.
  EXPECT_EQ(w.text(), "");
}

}  // namespace
}  // namespace quillon
