/*
 * Checks how flow arguments from the front end are read: the accepted object and array forms, the
 * exact refusal messages, and the optional mode readers. Accepted updates are compared through
 * their stored JSON text, so these tests also rely on the writer from var_action_json.h.
 */
#include "records/flow_argument_json.h"

#include <string>

#include <gtest/gtest.h>

#include "records/var_action_json.h"

namespace quillon {
namespace {

using nlohmann::json;

TEST(FlowArgumentJsonTest, ReadsObjectAndArrayForms) {
  struct Row {
    std::string argument;
    std::string stored;  // the update in its stored form
  };
  // An empty array and an empty object both set nothing, and a short array leaves the later fields
  // unset. {"digits":null} reads like the plain name, the unknown tempo is skipped, and null
  // fields vanish from the stored text.
  const Row rows[] = {
      {R"({})", "{}"},
      {R"([])", "{}"},
      {R"({"breaks":"spoken","literal":true,"numbers":"digits"})", R"({"breaks":"spoken","literal":true,"numbers":"digits"})"},
      {R"({"numbers":{"digits":null},"tempo":3})", R"({"numbers":"digits"})"},
      {R"({"breaks":null,"literal":null,"numbers":null})", "{}"},
      {R"(["auto",false])", R"({"breaks":"auto","literal":false})"},
      {R"([null,null,"spoken"])", R"({"numbers":"spoken"})"},
  };
  for (const Row& row : rows) {
    const auto update = flow_update_from_json_value(json::parse(row.argument));
    ASSERT_TRUE(update.ok()) << row.argument << ": " << update.error();
    EXPECT_EQ(json_text(update.value()), row.stored) << row.argument;
  }
}

TEST(FlowArgumentJsonTest, RefusesMalformedArguments) {
  struct Row {
    std::string argument;
    std::string error;
  };
  // The messages carry no line or column, unlike those for stored text, since the input is a
  // parsed value. Null is refused for a whole update, though it is fine for a single field. Both
  // mode types know spoken, but auto belongs to breaks alone and digits to numbers alone.
  const Row rows[] = {
      {R"(["auto",true,"digits",null])", "invalid length 4, expected fewer elements in array"},
      {R"("auto")", "invalid type: string \"auto\", expected struct FlowUpdate"},
      {R"(null)", "invalid type: null, expected struct FlowUpdate"},
      {R"({"literal":"yes"})", "invalid type: string \"yes\", expected a boolean"},
      {R"({"breaks":"digits"})", "unknown variant `digits`, expected `auto` or `spoken`"},
      {R"({"numbers":"auto"})", "unknown variant `auto`, expected `spoken` or `digits`"},
      {R"({"numbers":{"digits":true}})", "invalid type: boolean `true`, expected unit"},
      {R"({"numbers":{"digits":null,"spoken":null}})", "invalid value: map, expected map with a single key"},
      {R"({"breaks":1.5})", "invalid type: floating point `1.5`, expected string or map"},
  };
  for (const Row& row : rows) {
    const auto update = flow_update_from_json_value(json::parse(row.argument));
    // Guards the next line, which reads the error of a failed result.
    ASSERT_FALSE(update.ok()) << row.argument;
    EXPECT_EQ(update.error(), row.error) << row.argument;
  }
}

TEST(FlowArgumentJsonTest, OptionalModeReaders) {
  // Null is a successful read that holds no mode, distinct from a failed one.
  EXPECT_EQ(break_mode_from_json_value(json(nullptr)).value(), std::nullopt);
  EXPECT_EQ(break_mode_from_json_value(json("spoken")).value(), BreakMode::Spoken);
  EXPECT_EQ(break_mode_from_json_value(json::parse(R"({"auto":null})")).value(), BreakMode::Auto);
  EXPECT_EQ(break_mode_from_json_value(json("digits")).error(), "unknown variant `digits`, expected `auto` or `spoken`");
  EXPECT_EQ(number_mode_from_json_value(json(nullptr)).value(), std::nullopt);
  EXPECT_EQ(number_mode_from_json_value(json("digits")).value(), NumberMode::Digits);
  EXPECT_EQ(number_mode_from_json_value(json::array()).error(), "invalid type: sequence, expected string or map");
  // No key at all gets the same message as two keys: the object form needs exactly one.
  EXPECT_EQ(number_mode_from_json_value(json::object()).error(), "invalid value: map, expected map with a single key");
}

}  // namespace
}  // namespace quillon
