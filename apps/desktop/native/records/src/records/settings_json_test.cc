/*
 * Checks the JSON form of the settings record against exact texts and whole records. The same
 * input goes to two readers: one takes the raw text, the other the value the JSON library has
 * parsed from it, so both can be held to the same result. An expected record is the default record
 * plus a few changes, and the comparison covers every field, so a stray change elsewhere also
 * fails. Error checks compare the full message, with line and column for the text reader. The
 * tests share a golden text and two helpers but no changing state, so they can run in any order.
 */
#include "records/settings_json.h"

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace quillon {
namespace {

using nlohmann::json;

// The adjacent literals join into one line with nothing between them, so each piece must carry its
// own comma at the seam. Keys stand in the record's declaration order: adding, moving or renaming
// a field, or changing a default or the built-in filler list, must be matched here. The list has
// 19 fillers, 13 enabled and then 6 disabled; of these only "so" has a position.
constexpr std::string_view kDefaultText =
    R"({"model":"parakeet-tdt-0.6b-v2","strict_wake":true,"paragraph_gap_ms":2000,"telemetry_opt_in":false,)"
    R"("fillers":[{"text":"um","enabled":true,"position":null},{"text":"uh","enabled":true,"position":null},)"
    R"({"text":"uhh","enabled":true,"position":null},{"text":"umm","enabled":true,"position":null},)"
    R"({"text":"er","enabled":true,"position":null},{"text":"erm","enabled":true,"position":null},)"
    R"({"text":"ah","enabled":true,"position":null},{"text":"hmm","enabled":true,"position":null},)"
    R"({"text":"mm-hmm","enabled":true,"position":null},{"text":"you know","enabled":true,"position":null},)"
    R"({"text":"i mean","enabled":true,"position":null},{"text":"sort of","enabled":true,"position":null},)"
    R"({"text":"kind of","enabled":true,"position":null},{"text":"like","enabled":false,"position":null},)"
    R"({"text":"basically","enabled":false,"position":null},{"text":"actually","enabled":false,"position":null},)"
    R"({"text":"literally","enabled":false,"position":null},{"text":"right","enabled":false,"position":null},)"
    R"({"text":"so","enabled":false,"position":"initial"}],)"
    R"("insert_hold_release":true,"insert_per_paragraph":false,"insert_placement":"caret",)"
    R"("insert_archive_commits":true,"insert_archive_discards":false,"insert_precommit_macro":null,)"
    R"("insert_app_overrides":{},"dictation_key":"right_cmd","ptt_key":"off","ptt_offer_shown":false,)"
    R"("release_model_when_idle":false,"lens_enabled":true,"lens_archive_originals":true,"lens_read_overrides":{},)"
    R"("cloud_consented":false,"format_app_overrides":{},"builtin_formats":{},"hints_shown":[],)"
    R"("region_writes_enabled":true,"on_launch":"home","pill_style":"cardhud","activity_anim":true})";

// Every field away from its default.
AppSettings changed_record() {
  // A field left at its default would hide a writer that drops it, because the reader fills a
  // missing key from the default record and the round trip would still match. A field added to the
  // record therefore needs a line here too.
  AppSettings s;
  s.model = "scribe-cloud";
  s.strict_wake = false;
  // This is 2^64 - 1, the largest value the field can hold. A path through a signed integer or a
  // double would not bring it back unchanged.
  s.paragraph_gap_ms = 18446744073709551615u;
  s.telemetry_opt_in = true;
  // One text covers the cases of string escaping: quotes, a backslash and a tab have to be
  // escaped, while the two bytes c3 a9 are a UTF-8 letter that goes out as it is. The second entry
  // has no position, so both states of that optional are written.
  s.fillers = {{"\"quoted\" \\ caf\xc3\xa9\t", false, FillerPosition::Initial}, {"um", true, std::nullopt}};
  s.insert_hold_release = false;
  s.insert_per_paragraph = true;
  s.insert_placement = InsertPlacement::MenuBar;
  s.insert_archive_commits = false;
  s.insert_archive_discards = true;
  s.insert_precommit_macro = "tidy";
  // The keys are given out of order on purpose: "com.a" is expected before "com.b" in the written
  // text, so output order follows the key and not the order of insertion. The format overrides
  // below do the same with "com.d".
  s.insert_app_overrides = {{"com.b", "paste"}, {"com.a", "keys"}};
  s.dictation_key = "fn";
  s.ptt_key = "right_opt";
  s.ptt_offer_shown = true;
  s.release_model_when_idle = true;
  s.lens_enabled = false;
  s.lens_archive_originals = false;
  s.lens_read_overrides = {{"com.c", "ax"}};
  s.cloud_consented = true;
  s.format_app_overrides = {{"md.obsidian", {PlainFormat::Clean, RichFormat::RtfHtml}},
                            {"com.d", {PlainFormat::Markdown, RichFormat::None}}};
  s.builtin_formats = {{"today", "%F"}, {"now", "%H:%M"}};
  s.hints_shown = {"lens", "pin"};
  s.region_writes_enabled = false;
  s.on_launch = "resume";
  s.pill_style = "bar\x1f";
  s.activity_anim = false;
  return s;
}

// Returns only what the writer added. The output starts non-empty so that a writer that clears or
// overwrites its target is noticed. The check is an EXPECT because the ASSERT macros return
// without a value and cannot be used in a function that returns a string.
std::string written(const AppSettings& s) {
  std::string out = "prefix:";
  write_app_settings_json(s, out);
  EXPECT_EQ(out.substr(0, 7), "prefix:");  // appends
  return out.substr(7);
}

TEST(SettingsJsonTest, DefaultRecordGoldenText) {
  const AppSettings defaults;
  // The default record gets an empty list when the built-in fillers cannot be read. The count
  // shows that case directly, before the long text comparison fails for the same cause.
  EXPECT_EQ(defaults.fillers.size(), 19u);
  EXPECT_EQ(written(defaults), kDefaultText);
}

// Writes a record, reads it back on both paths and expects an equal one, first with the defaults
// and then with every field changed. The ASSERT lines end the test before value() is called on a
// failed result.
TEST(SettingsJsonTest, RecordsReadBackEqualOnBothPaths) {
  for (const AppSettings& s : {AppSettings{}, changed_record()}) {
    const std::string text = written(s);
    const auto from_text = parse_app_settings_text(text);
    ASSERT_TRUE(from_text.ok()) << from_text.error();
    EXPECT_EQ(from_text.value(), s) << text;
    // The library's parser throws on malformed text, so this step also shows that the writer's
    // output is valid JSON to a parser other than the project's own.
    const auto from_value = settings_from_json_value(json::parse(text));
    ASSERT_TRUE(from_value.ok()) << from_value.error();
    EXPECT_EQ(from_value.value(), s) << text;
  }
  // A round trip alone would pass if writer and readers shared the same wrong spelling, so some
  // pieces of the text are also compared literally: the largest integer, the escapes, the enum
  // names and the sorted map keys.
  const std::string text = written(changed_record());
  for (std::string_view part : {R"("paragraph_gap_ms":18446744073709551615,)",
                                "\"fillers\":[{\"text\":\"\\\"quoted\\\" \\\\ caf\xc3\xa9\\t\",\"enabled\":false,\"position\":\"initial\"}",
                                R"("insert_placement":"menu_bar",)", R"("insert_precommit_macro":"tidy",)",
                                R"("insert_app_overrides":{"com.a":"keys","com.b":"paste"},)",
                                R"("format_app_overrides":{"com.d":{"plain":"markdown","rich":"none"},"md.obsidian":)",
                                R"("pill_style":"bar\u001f",)"}) {
    EXPECT_NE(text.find(part), std::string::npos) << part;
  }
}

// The indexes are the places in declaration order, counted from 0, so inserting a field shifts
// those after it: "insert_precommit_macro" is 10 because ten fields come before it. The last
// index, 26, is one less than the field count.
TEST(SettingsJsonTest, MatchesFieldKeysExactly) {
  EXPECT_EQ(match_settings_field("model"), 0u);
  EXPECT_EQ(match_settings_field("fillers"), 4u);
  EXPECT_EQ(match_settings_field("insert_precommit_macro"), 10u);
  EXPECT_EQ(match_settings_field("format_app_overrides"), 20u);
  EXPECT_EQ(match_settings_field("activity_anim"), 26u);
  // Near misses that must not match: another case, a trailing space, the empty key, a mere prefix
  // of "activity_anim", and a name that is no field of the record.
  for (std::string_view key : {"Model", "model ", "", "activity", "settings"}) {
    EXPECT_EQ(match_settings_field(key), std::nullopt) << key;
  }
}

// Each row pairs an accepted text with the changes it makes to the default record. The text must
// also be valid for the library's parser, as both paths read it.
TEST(SettingsJsonTest, BothPathsReadObjects) {
  struct Row {
    std::string text;
    std::function<void(AppSettings&)> change;  // from the default record
  };
  const Row rows[] = {
      {"{}", [](AppSettings&) {}},
      {" \n{ \"fillers\" : [ ] }\r\n", [](AppSettings& s) { s.fillers.clear(); }},
      {R"({"insert_precommit_macro":null})", [](AppSettings&) {}},
      {R"({"insert_precommit_macro":""})", [](AppSettings& s) { s.insert_precommit_macro = ""; }},
      {R"({"paragraph_gap_ms":0})", [](AppSettings& s) { s.paragraph_gap_ms = 0; }},
      {R"({"Model":"x","extra":{"a":[1,{"b":null}]},"n":-5.5e3,"list":[],"model":"m"})",
       [](AppSettings& s) { s.model = "m"; }},
      {R"({"on_launch":"elsewhere","pill_style":"","dictation_key":"caps"})",
       [](AppSettings& s) {
         // Values outside the usual choices, even an empty string, are kept as given, since the
         // readers check only that they are strings.
         s.on_launch = "elsewhere";
         s.pill_style = "";
         s.dictation_key = "caps";
       }},
      {R"({"insert_app_overrides":{"com.a":"keys","com.a":"paste"}})",
       [](AppSettings& s) { s.insert_app_overrides = {{"com.a", "paste"}}; }},
      {R"({"insert_placement":{"menu_bar":null}})", [](AppSettings& s) { s.insert_placement = InsertPlacement::MenuBar; }},
      {R"({"fillers":[{"enabled":true,"text":"x"},["y",false],["z",true,{"initial":null}]]})",
       [](AppSettings& s) {
         // A filler can be an object or an array by position, and a missing position means none:
         // ["y",false] gives a disabled "y" without one. An enum name may also be the single key
         // of an object whose value is null, as in {"initial":null}.
         s.fillers = {{"x", true, std::nullopt}, {"y", false, std::nullopt}, {"z", true, FillerPosition::Initial}};
       }},
      {R"({"format_app_overrides":{"b":["markdown","none"],"a":{"rich":"rtf_html","plain":"clean","x":1}}})",
       [](AppSettings& s) {
         // A profile too can be an array, plain form first and rich form second. The unknown key
         // "x" is skipped here, whereas a filler object with an unknown key is refused, as the
         // error rows below show.
         s.format_app_overrides = {{"a", {PlainFormat::Clean, RichFormat::RtfHtml}},
                                   {"b", {PlainFormat::Markdown, RichFormat::None}}};
       }},
      {R"({"hints_shown":["a","a"],"builtin_formats":{"today":"%Y"}})",
       [](AppSettings& s) {
         // The hints are a list and not a set, so a repeated entry stays twice.
         s.hints_shown = {"a", "a"};
         s.builtin_formats = {{"today", "%Y"}};
       }},
  };
  for (const Row& row : rows) {
    // A fresh default record for each row keeps the changes of one row out of the next.
    AppSettings expected;
    row.change(expected);
    const auto from_text = parse_app_settings_text(row.text);
    ASSERT_TRUE(from_text.ok()) << row.text << ": " << from_text.error();
    EXPECT_EQ(from_text.value(), expected) << row.text;
    const auto from_value = settings_from_json_value(json::parse(row.text));
    ASSERT_TRUE(from_value.ok()) << row.text << ": " << from_value.error();
    EXPECT_EQ(from_value.value(), expected) << row.text;
  }
}

TEST(SettingsJsonTest, ErrorsOnBothPaths) {
  struct Row {
    std::string text;
    // The column counts the characters taken so far. In {"model":null} the null ends at character
    // 13, hence column 13. A wrong array or object is noticed before it is entered, so "[]"
    // reports column 0. A repeated key fails right after its closing quote, at column 20, before
    // its value is read.
    std::string text_error;
    // The library's parser throws on malformed text, and of a repeated key it keeps one member, so
    // the value reader could never see the repetition.
    std::optional<std::string> value_error;  // none when the text is no JSON or has a repeated key
  };
  // Where both errors are given, the text error is mostly the value error plus a position. Three
  // rows differ because the text reader meets a character it cannot use before it knows the whole
  // value: the filler array of four, the placement given as true and the placement object with two
  // keys. The integer 18446744073709551616 is one above the u64 range, so it is read as a floating
  // point number and refused by type, while -1 is refused by value.
  const Row rows[] = {
      {"", "EOF while parsing a value at line 1 column 0", std::nullopt},
      {"[]", "invalid type: sequence, expected struct AppSettings at line 1 column 0",
       "invalid type: sequence, expected struct AppSettings"},
      {R"("x")", "invalid type: string \"x\", expected struct AppSettings at line 1 column 3",
       "invalid type: string \"x\", expected struct AppSettings"},
      {"null", "invalid type: null, expected struct AppSettings at line 1 column 4",
       "invalid type: null, expected struct AppSettings"},
      {"7", "invalid type: integer `7`, expected struct AppSettings at line 1 column 1",
       "invalid type: integer `7`, expected struct AppSettings"},
      {R"({"model":"a","model":"a"})", "duplicate field `model` at line 1 column 20", std::nullopt},
      {R"({"model":null})", "invalid type: null, expected a string at line 1 column 13",
       "invalid type: null, expected a string"},
      {R"({"strict_wake":"yes"})", "invalid type: string \"yes\", expected a boolean at line 1 column 20",
       "invalid type: string \"yes\", expected a boolean"},
      {R"({"telemetry_opt_in":1})", "invalid type: integer `1`, expected a boolean at line 1 column 21",
       "invalid type: integer `1`, expected a boolean"},
      {R"({"paragraph_gap_ms":2000.0})", "invalid type: floating point `2000.0`, expected u64 at line 1 column 26",
       "invalid type: floating point `2000.0`, expected u64"},
      {R"({"paragraph_gap_ms":-1})", "invalid value: integer `-1`, expected u64 at line 1 column 22",
       "invalid value: integer `-1`, expected u64"},
      {R"({"paragraph_gap_ms":18446744073709551616})",
       "invalid type: floating point `18446744073709552000.0`, expected u64 at line 1 column 40",
       "invalid type: floating point `18446744073709552000.0`, expected u64"},
      {R"({"paragraph_gap_ms":"2000"})", "invalid type: string \"2000\", expected u64 at line 1 column 26",
       "invalid type: string \"2000\", expected u64"},
      {R"({"insert_precommit_macro":5})", "invalid type: integer `5`, expected a string at line 1 column 27",
       "invalid type: integer `5`, expected a string"},
      {R"({"fillers":{}})", "invalid type: map, expected a sequence at line 1 column 11",
       "invalid type: map, expected a sequence"},
      {R"({"fillers":[{"text":"um"}]})", "missing field `enabled` at line 1 column 25", "missing field `enabled`"},
      {R"({"fillers":[{"text":"um","enabled":true,"Position":null}]})",
       "unknown field `Position`, expected one of `text`, `enabled`, `position` at line 1 column 50",
       "unknown field `Position`, expected one of `text`, `enabled`, `position`"},
      {R"({"fillers":[["um",true,null,null]]})", "trailing characters at line 1 column 29",
       "invalid length 4, expected fewer elements in array"},
      {R"({"insert_placement":"menubar"})", "unknown variant `menubar`, expected `caret` or `menu_bar` at line 1 column 29",
       "unknown variant `menubar`, expected `caret` or `menu_bar`"},
      {R"({"insert_placement":{"caret":0}})", "invalid type: integer `0`, expected unit at line 1 column 30",
       "invalid type: integer `0`, expected unit"},
      {R"({"insert_placement":true})", "expected value at line 1 column 21",
       "invalid type: boolean `true`, expected string or map"},
      {R"({"insert_placement":{"caret":null,"menu_bar":null}})", "expected value at line 1 column 33",
       "invalid value: map, expected map with a single key"},
      {R"({"insert_app_overrides":[]})", "invalid type: sequence, expected a map at line 1 column 24",
       "invalid type: sequence, expected a map"},
      {R"({"lens_read_overrides":{"com.a":"ax","com.b":null}})",
       "invalid type: null, expected a string at line 1 column 49", "invalid type: null, expected a string"},
      {R"({"format_app_overrides":{"x":{"plain":"clean"}}})", "missing field `rich` at line 1 column 46",
       "missing field `rich`"},
      {R"({"format_app_overrides":{"x":"clean"}})",
       "invalid type: string \"clean\", expected struct FormatProfile at line 1 column 36",
       "invalid type: string \"clean\", expected struct FormatProfile"},
      {R"({"builtin_formats":{"today":["%Y"]}})", "invalid type: sequence, expected a string at line 1 column 28",
       "invalid type: sequence, expected a string"},
      {R"({"hints_shown":"lens"})", "invalid type: string \"lens\", expected a sequence at line 1 column 21",
       "invalid type: string \"lens\", expected a sequence"},
      {R"({"hints_shown":[1]})", "invalid type: integer `1`, expected a string at line 1 column 17",
       "invalid type: integer `1`, expected a string"},
      {R"({"x":"open)", "EOF while parsing a string at line 1 column 10", std::nullopt},
      {R"({"x":[1,]})", "trailing comma at line 1 column 9", std::nullopt},
      {R"({"model":"a",})", "trailing comma at line 1 column 14", std::nullopt},
      {R"({"model":"a"} {})", "trailing characters at line 1 column 15", std::nullopt},
  };
  for (const Row& row : rows) {
    const auto from_text = parse_app_settings_text(row.text);
    ASSERT_FALSE(from_text.ok()) << row.text;
    EXPECT_EQ(from_text.error(), row.text_error) << row.text;
    // Skips the parse as well as the comparison, since json::parse would throw on the malformed
    // rows.
    if (!row.value_error) continue;
    const auto from_value = settings_from_json_value(json::parse(row.text));
    ASSERT_FALSE(from_value.ok()) << row.text;
    EXPECT_EQ(from_value.error(), *row.value_error) << row.text;
  }
}

TEST(SettingsJsonTest, ReaderStopsAfterTheObjectWithinTheNestingLimit) {
  // The reader belongs to the caller and keeps its position after the call. White space before the
  // object is accepted, and the text after the brace, which is not JSON, must not cause an error.
  JsonReader reader(R"( {"ptt_key":"fn"} , rest)");
  const auto read = parse_app_settings_json(reader);
  ASSERT_TRUE(read.ok()) << read.error();
  EXPECT_EQ(read.value().ptt_key, "fn");
  // Peeking skips the space after the closing brace, so the next token is the comma.
  EXPECT_EQ(reader.peek_token(), ',');

  // The settings object is level 1: arrays inside an unknown member may go 126 deep.
  auto nested = [](std::size_t depth) {
    // The value of an unknown key is skipped but still has to be walked, so its nesting counts
    // toward the limit.
    return R"({"x":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  EXPECT_TRUE(parse_app_settings_text(nested(126)).ok());
  // The object and 126 arrays make 127 open levels, and one more is refused. The error stands at
  // the bracket that goes too deep: 5 characters of {"x": plus 127 brackets give column 132.
  EXPECT_EQ(parse_app_settings_text(nested(127)).error(), "recursion limit exceeded at line 1 column 132");
}

}  // namespace
}  // namespace quillon
