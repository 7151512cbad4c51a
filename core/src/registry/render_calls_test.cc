/*
 * Checks render_calls_as_words against the built-in registry and against a small registry loaded
 * from inline text. The one-line helpers wrap plain values in the argument types, so a table entry
 * reads almost like the call it stands for. Expected texts depend on the aliases and companion
 * words of the built-in data and change with them.
 */
#include "registry/render_calls.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

Call call(std::string func, ArgMap args = {}) { return Call{std::move(func), std::move(args)}; }
ArgValue phrase(std::string t) { return ArgValue{ArgValue::Phrase{std::move(t)}}; }
ArgValue enum_value(std::string t) { return ArgValue{ArgValue::Enum{std::move(t)}}; }
ArgValue word(std::string t) { return ArgValue{ArgValue::Word{std::move(t)}}; }
ArgValue int_value(std::int64_t v) { return ArgValue{ArgValue::Int{v}}; }

TEST(RenderCallsAsWords, SpokenNamesArgumentsAndChains) {
  const Registry registry = load_canonical_registry();
  struct Case { std::vector<Call> calls; std::string expected; };
  // The replace case passes b before a and still expects a first, since declared order decides.
  // The unknown my_macro keeps its underscore and loses its argument, and the undeclared argument
  // of mark is left out. Inner quotes stay unescaped, and a negative integer is printed as it is.
  const std::vector<Case> cases = {
      {{}, ""},
      {{call("trim_fillers")}, "trim fillers"},
      {{call("go_to", {{"name", phrase("intro")}})}, "go to \"intro\""},
      {{call("link_clip")}, "link to the clipboard"},
      {{call("delete")}, "delete"},
      {{call("my_macro", {{"a", phrase("x")}})}, "my_macro"},
      {{call("capitalize", {{"style", enum_value("title")}})}, "capitalize title"},
      {{call("summarize", {{"n", int_value(3)}})}, "summarize to 3 sentences"},
      {{call("summarize", {{"n", int_value(-3)}})}, "summarize to -3 sentences"},
      {{call("summarize")}, "summarize"},
      {{call("replace", {{"b", phrase("Claude \"Code\"")}, {"a", phrase("cloud code")}})},
       "replace \"cloud code\" with \"Claude \"Code\"\""},
      {{call("mark", {{"name", word("alpha")}, {"undeclared", word("x")}})}, "mark alpha"},
      {{call("insert", {{"at", phrase("closing")}})}, "insert at \"closing\""},
      {{call("trim_fillers"), call("polish")}, "trim fillers then polish"},
  };
  for (const Case& c : cases) EXPECT_EQ(render_calls_as_words(registry, c.calls), c.expected);
}

// With no alias to fall back on, the underscores become spaces. A registry of its own is loaded to
// give a function that is certain to have an empty alias list.
TEST(RenderCallsAsWords, FunctionWithoutAliasesSpellsItsUnderscores) {
  const auto registry = Registry::load(
      "version: 1\nfunctions:\n  - {name: say_it_twice, aliases: [], tier: 2, args: [], default_scope: point,"
      " selector_ok: false, destructive: false, impl: \"builtin:x\", examples: []}\n");
  ASSERT_TRUE(registry.ok());
  EXPECT_EQ(render_calls_as_words(*registry, {call("say_it_twice")}), "say it twice");
}

}  // namespace
}  // namespace quillon
