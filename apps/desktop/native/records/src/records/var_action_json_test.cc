/*
 * Pins the JSON of variable actions and flow updates from three sides: the exact text written, the
 * looser forms that are also read, and the exact error for input that is refused. Each test is a
 * table of rows handed to a shared helper, so a new case is normally one more row. Error rows
 * include the column, which makes them sensitive to how far the reader has got when it gives up.
 */
#include "records/var_action_json.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "records_testing/json_test_support.h"

namespace quillon {
namespace {

using V = VarAction;

TEST(VarActionJsonTest, EveryActionRoundTrips) {
  // Covers both shapes of a call: one without arguments, which is written with no args key, and
  // one with an integer argument.
  const std::vector<Call> chain = {Call{"trim_fillers", {}}, Call{"summarize", {{"count", {ArgValue::Int{3}}}}}};
  // The rows reach the edges of the format: the largest unsigned 64-bit token index, escaped
  // quotes, backslashes and line breaks, UTF-8 bytes that pass through unescaped, an absent name
  // or scope, and an empty chain that is still written as [].
  const std::vector<std::pair<V, std::string>> rows = {
      {{V::Bind{"intro", 3, 9}}, R"({"bind":{"name":"intro","from_tok":3,"to_tok":9}})"},
      {{V::Bind{"all", 0, 18446744073709551615u}}, R"({"bind":{"name":"all","from_tok":0,"to_tok":18446744073709551615}})"},
      {{V::Rename{"a", "b"}}, R"({"rename":{"from":"a","to":"b"}})"},
      {{V::Forget{"a"}}, R"({"forget":{"name":"a"}})"},
      {{V::SetValue{"sig", "Best,\nAnn"}}, R"({"set_value":{"name":"sig","content":"Best,\nAnn"}})"},
      {{V::AppendValue{"log", "\"q\" \\ caf\xc3\xa9\r\n"}},
       "{\"append_value\":{\"name\":\"log\",\"content\":\"\\\"q\\\" \\\\ caf\xc3\xa9\\r\\n\"}}"},
      {{V::Open{"r1"}}, R"({"open":{"name":"r1"}})"},
      {{V::CloseRegion{"r1"}}, R"({"close_region":{"name":"r1"}})"},
      {{V::CloseRegion{}}, R"({"close_region":{}})"},
      {{V::SetDerived{"short", chain, {}, "trim fillers then summarize to 3 sentences"}},
       R"({"set_derived":{"name":"short","chain":[{"func":"trim_fillers"},{"func":"summarize","args":{"count":{"int":3}}}],)"
       R"("program":"trim fillers then summarize to 3 sentences"}})"},
      {{V::SetDerived{"p", {}, ScopePhrase{ScopePhrase::LastParagraph{}}, ""}},
       R"({"set_derived":{"name":"p","chain":[],"scope":"last_paragraph","program":""}})"},
  };
  for (const auto& [action, text] : rows) expect_round_trip(action, text);
}

TEST(VarActionJsonTest, FlowUpdatesRoundTrip) {
  // Unset and false are different values: literal set to false is written, while an unset literal
  // leaves no key behind.
  const std::vector<std::pair<FlowUpdate, std::string>> rows = {
      {{}, "{}"},
      {{std::nullopt, std::nullopt, NumberMode::Digits}, R"({"numbers":"digits"})"},
      {{BreakMode::Spoken, true, NumberMode::Spoken}, R"({"breaks":"spoken","literal":true,"numbers":"spoken"})"},
      {{BreakMode::Auto, false, std::nullopt}, R"({"breaks":"auto","literal":false})"},
  };
  for (const auto& [update, text] : rows) expect_round_trip(update, text);
}

TEST(VarActionJsonTest, ReadsTheOtherAcceptedForms) {
  // Covers payloads given as arrays, keys in another order, unknown keys that are skipped, and
  // null for an optional field. The canonical text shows that each of them is written back in the
  // one standard form.
  const LenientRow actions[] = {
      {R"({"bind":["intro",3,9]})", R"({"bind":{"name":"intro","from_tok":3,"to_tok":9}})"},
      {R"({"bind":{"to_tok":9,"from_tok":3,"name":"intro","note":null}})",
       R"({"bind":{"name":"intro","from_tok":3,"to_tok":9}})"},
      {R"({"close_region":[]})", R"({"close_region":{}})"},
      {R"({"close_region":{"name":null}})", R"({"close_region":{}})"},
      {R"({"close_region":["r"]})", R"({"close_region":{"name":"r"}})"},
      {R"({"set_derived":{"name":"v","chain":[["polish"]],"scope":null,"program":"polish"}})",
       R"({"set_derived":{"name":"v","chain":[{"func":"polish"}],"program":"polish"}})"},
      {R"({"set_derived":["v",[],{"variable":["x"]},"p"]})",
       R"({"set_derived":{"name":"v","chain":[],"scope":{"variable":{"name":"x"}},"program":"p"}})"},
  };
  for (const auto& row : actions) expect_reads_as<V>(row.text, row.canonical);

  // Missing trailing elements count as unset here because all three modes are optional, so
  // ["spoken",false] leaves numbers unset. A mode may also be given as an object with a null
  // payload, as in {"digits":null}.
  const LenientRow updates[] = {
      {R"([null,null,"digits"])", R"({"numbers":"digits"})"},
      {R"([])", "{}"},
      {R"({"numbers":{"digits":null}})", R"({"numbers":"digits"})"},
      {R"({"numbers":"digits","literal":true,"breaks":"auto","tempo":1})", R"({"breaks":"auto","literal":true,"numbers":"digits"})"},
      {R"({"breaks":null,"literal":null,"numbers":null})", "{}"},
      {R"(["spoken",false])", R"({"breaks":"spoken","literal":false})"},
  };
  for (const auto& row : updates) expect_reads_as<FlowUpdate>(row.text, row.canonical);
}

TEST(VarActionJsonTest, RefusesMalformedActions) {
  // The column is that of the last character consumed. For from_tok -1 the number fills columns 32
  // and 33, so the error says 33; for the repeated from key it is 28, the closing quote of the
  // second key. An action object holds exactly one key, which is why the forget row fails at
  // column 22, right before the comma that leads to open.
  const ErrorRow rows[] = {
      {R"("close_region")", "invalid type: unit variant, expected struct variant at line 1 column 14"},
      {R"({"set_derived":["v",[],null]})",
       "invalid length 3, expected struct variant VarAction::SetDerived with 4 elements at line 1 column 28"},
      {R"({"set_derived":{"name":"v","program":"p"}})", "missing field `chain` at line 1 column 41"},
      {R"({"bind":["intro",3]})", "invalid length 2, expected struct variant VarAction::Bind with 3 elements at line 1 column 19"},
      {R"({"bind":{"name":"a","from_tok":-1,"to_tok":1}})", "invalid value: integer `-1`, expected u64 at line 1 column 33"},
      {R"({"bind":{"name":"a","from_tok":1.5,"to_tok":1}})",
       "invalid type: floating point `1.5`, expected u64 at line 1 column 34"},
      {R"({"bind":{"name":"a","from_tok":"3","to_tok":1}})", "invalid type: string \"3\", expected u64 at line 1 column 34"},
      {R"({"bind":{"name":"a","from_tok":null,"to_tok":1}})", "invalid type: null, expected u64 at line 1 column 35"},
      {R"({"bind":5})", "invalid type: integer `5`, expected struct variant VarAction::Bind at line 1 column 9"},
      {R"({"rename":{"from":"a","from":"b","to":"c"}})", "duplicate field `from` at line 1 column 28"},
      {R"({"forget":{"name":5}})", "invalid type: integer `5`, expected a string at line 1 column 19"},
      {R"({"forget":{"name":"a"},"open":{"name":"b"}})", "expected value at line 1 column 22"},
      {R"({"remember":{"name":"a"}})",
       "unknown variant `remember`, expected one of `bind`, `rename`, `forget`, `set_value`, `append_value`, `open`, "
       "`close_region`, `set_derived` at line 1 column 11"},
  };
  for (const auto& row : rows) expect_read_error<V>(row.text, row.error);
}

TEST(VarActionJsonTest, RefusesMalformedFlowUpdates) {
  // Booleans are not converted from strings or numbers. A fourth array element is refused as
  // trailing characters at column 21, where true begins, although fewer than three elements would
  // be accepted.
  const ErrorRow rows[] = {
      {R"({"literal":"true"})", "invalid type: string \"true\", expected a boolean at line 1 column 17"},
      {R"({"literal":1})", "invalid type: integer `1`, expected a boolean at line 1 column 12"},
      {R"({"breaks":"sometimes"})", "unknown variant `sometimes`, expected `auto` or `spoken` at line 1 column 21"},
      {R"({"numbers":"words"})", "unknown variant `words`, expected `spoken` or `digits` at line 1 column 18"},
      {R"({"numbers":{"digits":1}})", "invalid type: integer `1`, expected unit at line 1 column 22"},
      {R"({"literal":true,"literal":false})", "duplicate field `literal` at line 1 column 25"},
      {R"([null,null,"digits",true])", "trailing characters at line 1 column 21"},
      {R"(5)", "invalid type: integer `5`, expected struct FlowUpdate at line 1 column 1"},
  };
  for (const auto& row : rows) expect_read_error<FlowUpdate>(row.text, row.error);
}

}  // namespace
}  // namespace quillon
