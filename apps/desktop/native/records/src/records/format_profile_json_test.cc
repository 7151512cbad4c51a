/*
 * Checks that the settings value types are written in one canonical form and read from several
 * looser ones, both from JSON text and from an already parsed value. Helper templates run a row
 * through the two paths, so a difference in what they accept shows up as a failure. The error rows
 * fix whole messages, including columns, which only the text path can report.
 */
#include "records/format_profile_json.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records_testing/json_test_support.h"
#include "records/json_value_reader.h"

namespace quillon {
namespace {

using nlohmann::json;

// `text` read from stored text and, parsed first, from a value, written back as `canonical`.
template <class T>
void expect_both_paths_read_as(const std::string& text, const std::string& canonical) {
  // Reads from text first; the same text then goes through nlohmann's parser and the value reader,
  // and must be written back identically.
  expect_reads_as<T>(text, canonical);
  const Result<T> read = parse_json_value<T>(json::parse(text));
  ASSERT_TRUE(read.ok()) << text << ": " << read.error();
  EXPECT_EQ(json_text(read.value()), canonical) << text;
}

// The text path's error, and the value path's when the text parses as JSON at all.
struct BothErrors {
  // The JSON text handed to both paths.
  std::string text;
  // The full message with its position. Columns count bytes consumed on the line, so
  // `{"text":"um"}` reports its missing field at column 13, after the closing brace.
  std::string text_error;
  // Left empty where the value path has nothing to report: a repeated key is already merged by the
  // parser, and a text with a trailing comma doesn't parse.
  std::optional<std::string> value_error;
};

template <class T>
void expect_errors(const BothErrors& row) {
  expect_read_error<T>(row.text, row.text_error);
  // Must come before the parse below, which throws on malformed text.
  if (!row.value_error) return;
  const Result<T> read = parse_json_value<T>(json::parse(row.text));
  ASSERT_FALSE(read.ok()) << row.text;
  EXPECT_EQ(read.error(), *row.value_error) << row.text;
}

TEST(FormatProfileJsonTest, ValuesRoundTrip) {
  expect_round_trip(FillerEntry{"um", true, std::nullopt}, R"({"text":"um","enabled":true,"position":null})");
  expect_round_trip(FillerEntry{"so", false, FillerPosition::Initial},
                    R"({"text":"so","enabled":false,"position":"initial"})");
  expect_round_trip(FormatProfile{PlainFormat::Clean, RichFormat::None}, R"({"plain":"clean","rich":"none"})");
  expect_round_trip(FormatProfile{PlainFormat::Markdown, RichFormat::RtfHtml},
                    R"({"plain":"markdown","rich":"rtf_html"})");
  expect_round_trip(StringMap{}, "{}");
  // Keys are ordered by byte, so "B" comes before the key starting with "a", and that before "b".
  // The quotation mark is escaped on writing and the slash is not.
  expect_round_trip(StringMap{{"b", "paste"}, {"B", "ax"}, {"a\"/", "keys"}},
                    R"({"B":"ax","a\"/":"keys","b":"paste"})");
  expect_round_trip(FormatOverrides{{"dev.zed.Zed", {PlainFormat::Clean, RichFormat::RtfHtml}},
                                    {"com.x", {PlainFormat::Markdown, RichFormat::None}}},
                    R"({"com.x":{"plain":"markdown","rich":"none"},"dev.zed.Zed":{"plain":"clean","rich":"rtf_html"}})");
}

TEST(FormatProfileJsonTest, BothPathsReadTheOtherForms) {
  // An entry may leave out position, give its keys in another order, or come as an array of two or
  // three elements. An absent position and an explicit null mean the same and are both written as
  // null.
  const LenientRow fillers[] = {
      {R"({"text":"hmm","enabled":true})", R"({"text":"hmm","enabled":true,"position":null})"},
      {R"({"position":null,"enabled":false,"text":"er"})", R"({"text":"er","enabled":false,"position":null})"},
      {R"({"text":"so","enabled":true,"position":{"initial":null}})",
       R"({"text":"so","enabled":true,"position":"initial"})"},
      {R"(["um",true])", R"({"text":"um","enabled":true,"position":null})"},
      {R"(["so",false,"initial"])", R"({"text":"so","enabled":false,"position":"initial"})"},
      {R"(["so",false,null])", R"({"text":"so","enabled":false,"position":null})"},
  };
  for (const auto& row : fillers) expect_both_paths_read_as<FillerEntry>(row.text, row.canonical);

  // Unlike a filler entry, a profile skips keys it doesn't know, even with nested content such as
  // "note". A variant may also be an object with its name as the one key and null as the value.
  const LenientRow profiles[] = {
      {R"({"rich":"none","plain":"markdown","note":[1,{"x":null}]})", R"({"plain":"markdown","rich":"none"})"},
      {R"(["clean","rtf_html"])", R"({"plain":"clean","rich":"rtf_html"})"},
      {R"({"plain":{"markdown":null},"rich":{"rtf_html":null}})", R"({"plain":"markdown","rich":"rtf_html"})"},
  };
  for (const auto& row : profiles) expect_both_paths_read_as<FormatProfile>(row.text, row.canonical);

  // The later of two equal keys wins on both paths, and keys given as z, a are written back as a,
  // z.
  const LenientRow maps[] = {
      {R"({"com.a":"keys","com.a":"paste"})", R"({"com.a":"paste"})"},
      {R"({"z":"1","a":"2"})", R"({"a":"2","z":"1"})"},
  };
  for (const auto& row : maps) expect_both_paths_read_as<StringMap>(row.text, row.canonical);
  // The repeated key holds a whole record: the second "b" replaces the first completely, changing
  // markdown to clean.
  expect_both_paths_read_as<FormatOverrides>(R"({"b":["markdown","none"],"a":["clean","none"],"b":["clean","none"]})",
                                             R"({"a":{"plain":"clean","rich":"none"},"b":{"plain":"clean","rich":"none"}})");
}

TEST(FormatProfileJsonTest, FillerEntryErrors) {
  // A repeated key is reported right after it is read, before its colon: 13 bytes up to the second
  // key plus 6 for `"text"` make column 19. For position 5 the paths differ in wording as well:
  // the text reader expects a value at column 40, while the value reader names the integer. With
  // four array elements the text path stops at the start of the extra one, column 17.
  const BothErrors rows[] = {
      {R"({"text":"um"})", "missing field `enabled` at line 1 column 13", "missing field `enabled`"},
      {R"({"enabled":true})", "missing field `text` at line 1 column 16", "missing field `text`"},
      {R"({"text":"um","enabled":true,"pos":null})",
       "unknown field `pos`, expected one of `text`, `enabled`, `position` at line 1 column 33",
       "unknown field `pos`, expected one of `text`, `enabled`, `position`"},
      {R"({"text":"um","text":"uh","enabled":true})", "duplicate field `text` at line 1 column 19", std::nullopt},
      {R"({"text":"um","enabled":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 28",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"text":"so","enabled":true,"position":"Initial"})",
       "unknown variant `Initial`, expected `initial` at line 1 column 48", "unknown variant `Initial`, expected `initial`"},
      {R"({"text":"so","enabled":true,"position":{"initial":true}})",
       "invalid type: boolean `true`, expected unit at line 1 column 54", "invalid type: boolean `true`, expected unit"},
      {R"({"text":"so","enabled":true,"position":5})", "expected value at line 1 column 40",
       "invalid type: integer `5`, expected string or map"},
      {R"({"text":"so","enabled":true,"position":{}})", "expected value at line 1 column 41",
       "invalid value: map, expected map with a single key"},
      {R"([])", "invalid length 0, expected struct FillerEntry with 3 elements at line 1 column 2",
       "invalid length 0, expected struct FillerEntry with 3 elements"},
      {R"(["um"])", "invalid length 1, expected struct FillerEntry with 3 elements at line 1 column 6",
       "invalid length 1, expected struct FillerEntry with 3 elements"},
      {R"(["um",true,null,1])", "trailing characters at line 1 column 17",
       "invalid length 4, expected fewer elements in array"},
      {R"("um")", "invalid type: string \"um\", expected struct FillerEntry at line 1 column 4",
       "invalid type: string \"um\", expected struct FillerEntry"},
      {R"(null)", "invalid type: null, expected struct FillerEntry at line 1 column 4",
       "invalid type: null, expected struct FillerEntry"},
  };
  for (const BothErrors& row : rows) expect_errors<FillerEntry>(row);
}

TEST(FormatProfileJsonTest, FormatProfileAndMapErrors) {
  // The same kinds of failure for a record with two required fields. The list of expected names
  // reads "a or b" for two variants, where a single one is named alone.
  const BothErrors profiles[] = {
      {R"({"plain":"clean"})", "missing field `rich` at line 1 column 17", "missing field `rich`"},
      {R"({"plain":"clean","plain":"clean","rich":"none"})", "duplicate field `plain` at line 1 column 24",
       std::nullopt},
      {R"(["clean"])", "invalid length 1, expected struct FormatProfile with 2 elements at line 1 column 9",
       "invalid length 1, expected struct FormatProfile with 2 elements"},
      {R"(["clean","none","none"])", "trailing characters at line 1 column 17",
       "invalid length 3, expected fewer elements in array"},
      {R"({"plain":"html","rich":"none"})", "unknown variant `html`, expected `clean` or `markdown` at line 1 column 15",
       "unknown variant `html`, expected `clean` or `markdown`"},
      {R"({"plain":"clean","rich":"rtfhtml"})", "unknown variant `rtfhtml`, expected `none` or `rtf_html` at line 1 column 33",
       "unknown variant `rtfhtml`, expected `none` or `rtf_html`"},
      {R"("clean")", "invalid type: string \"clean\", expected struct FormatProfile at line 1 column 7",
       "invalid type: string \"clean\", expected struct FormatProfile"},
  };
  for (const BothErrors& row : profiles) expect_errors<FormatProfile>(row);

  // A container is named without being consumed, so `[]` fails at column 0. A scalar is read
  // before it is refused, so the `true` under "b" fails at column 30, its last byte.
  const BothErrors overrides[] = {
      {R"([])", "invalid type: sequence, expected a map at line 1 column 0", "invalid type: sequence, expected a map"},
      {R"({"a":["clean","none"],"b":true})", "invalid type: boolean `true`, expected struct FormatProfile at line 1 column 30",
       "invalid type: boolean `true`, expected struct FormatProfile"},
  };
  for (const BothErrors& row : overrides) expect_errors<FormatOverrides>(row);

  // The trailing comma is reported at the brace that follows it, the tenth byte, not at the comma.
  const BothErrors maps[] = {
      {R"({"a":5})", "invalid type: integer `5`, expected a string at line 1 column 6",
       "invalid type: integer `5`, expected a string"},
      {R"("a")", "invalid type: string \"a\", expected a map at line 1 column 3", "invalid type: string \"a\", expected a map"},
      {R"({"a":"x",})", "trailing comma at line 1 column 10", std::nullopt},
  };
  for (const BothErrors& row : maps) expect_errors<StringMap>(row);
}

}  // namespace
}  // namespace quillon
