/*
 * Checks read_json_tree by dumping the tree back to text, so that one string comparison covers
 * values and error messages alike. The dump lists object keys in sorted order, which is why an
 * input with `b` before `a` comes back with `a` first.
 */
#include "records/json_value_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace quillon {
namespace {

// The tree of `text`, or the reader's error.
std::string tree_or_error(std::string_view text) {
  try {
    JsonReader r(text);
    const nlohmann::json tree = read_json_tree(r);
    // Without this call, text after the first value would go unnoticed.
    r.finish();
    return tree.dump();
  } catch (JsonError& e) {
    return "error: " + e.message;
  }
}

TEST(JsonTree, ReadsEveryKindAndRefusesAKeyGivenTwice) {
  struct Case {
    const char* text;
    const char* read;
  };
  const Case cases[] = {
      {R"( {"b":[1,-2,2.5,true,null,"x\u00e9"],"a":{}} )", R"({"a":{},"b":[1,-2,2.5,true,null,"xé"]})"},
      {"18446744073709551615", "18446744073709551615"},
      {R"({"a":1,"a":1})", "error: duplicate field `a` at line 1 column 10"},
      {R"([{"k":{"x":1,"x":2}}])", "error: duplicate field `x` at line 1 column 16"},
      {R"({"a":1,"b":{"a":2}})", R"({"a":1,"b":{"a":2}})"},
      {R"({"a":1} x)", "error: trailing characters at line 1 column 9"},
      {"nul", "error: EOF while parsing a value at line 1 column 3"},
  };
  for (const Case& c : cases) EXPECT_EQ(tree_or_error(c.text), c.read) << c.text;
  // rfind from position 0 is a prefix test, so the position in the message is not pinned.
  EXPECT_EQ(tree_or_error(std::string(200, '[') + std::string(200, ']')).rfind("error: recursion limit exceeded", 0), 0u);
}

}  // namespace
}  // namespace quillon
