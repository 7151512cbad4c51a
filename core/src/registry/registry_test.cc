/*
 * Pins what callers can observe of the registry with GoogleTest: the built-in data, the order of
 * its surfaces, name lookups, the loader's checks and the kinds resolved from impl texts. Tests of
 * the built-in data go through load_canonical_registry, while tests of the checks feed
 * Registry::load small YAML texts that doc and fn put together. Messages are compared whole, so a
 * change of wording, quoting or helper layout makes a case fail. No fixture is shared, and nothing
 * here calls enable_region_verbs, so the expected counts are those without the region verbs.
 */
#include "registry/registry.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "registry/canonical_texts.h"
#include "registry/fillers.h"

namespace quillon {
namespace {

// Joins the words with single spaces, which gives the same text as an alias written with single
// spaces; the ownership check below compares the two directly.
std::string surface_text(const Surface& s) {
  std::string out;
  for (const auto& w : s.words) out += (out.empty() ? "" : " ") + w;
  return out;
}

// The count and the complete surface list are fixed here, so adding a function or an alias to the
// built-in data means updating this test as well.
TEST(CanonicalRegistry, LoadsFortyNineFunctionsAndTheirSurfacesInIndexOrder) {
  const Registry registry = load_canonical_registry();
  ASSERT_EQ(registry.functions().size(), 49u);
  // Word count decides first and byte order second: the five words of "link that to the clipboard"
  // lead, the four-word forms follow, and one-word forms such as "begin" come last. Putting longer
  // forms first means "sub sub heading" stands ahead of "sub heading" and "heading".
  const std::vector<std::string> expected = {
      "link that to the clipboard",
      "link to the clipboard",
      "make that a checklist",
      "bullet that list",
      "bullet the list",
      "check that list",
      "link to clipboard",
      "number that list",
      "number the list",
      "sub sub heading",
      "words for numbers",
      "as heading",
      "auto brakes",
      "auto breaks",
      "automatic brakes",
      "automatic breaks",
      "call this",
      "clean fillers",
      "clean up",
      "clear formatting",
      "digits mode",
      "end literal",
      "format as",
      "go to",
      "heading one",
      "heading three",
      "heading two",
      "horizontal rule",
      "jump to",
      "line break",
      "list variables",
      "literal mode",
      "literal off",
      "make bold",
      "make heading",
      "make italic",
      "manual brakes",
      "manual breaks",
      "my variables",
      "name this",
      "never mind",
      "new line",
      "new paragraph",
      "next slot",
      "paragraph break",
      "remove fillers",
      "remove formatting",
      "set marker",
      "spoken brakes",
      "spoken breaks",
      "spoken numbers",
      "start literal",
      "strike through",
      "sub heading",
      "teach me",
      "trim fillers",
      "what variables",
      "begin",
      "bold",
      "capitalize",
      "censor",
      "close",
      "copy",
      "cut",
      "define",
      "delete",
      "digits",
      "discard",
      "divider",
      "embolden",
      "fix",
      "forget",
      "heading",
      "insert",
      "italic",
      "italicize",
      "keep",
      "mark",
      "move",
      "name",
      "next",
      "numerals",
      "open",
      "polish",
      "redact",
      "remove",
      "rename",
      "replace",
      "reword",
      "rewrite",
      "send",
      "ship",
      "strike",
      "strikethrough",
      "subheading",
      "subsubheading",
      "summarize",
      "swap",
      "switch",
      "template",
      "tidy",
      "tutorial",
      "unformat",
      "variables"};
  // The whole sequence is compared, not just membership, because the order is part of what
  // surfaces() promises.
  std::vector<std::string> actual;
  for (const auto& s : registry.surfaces()) actual.push_back(surface_text(s));
  EXPECT_EQ(actual, expected);
  // The index stored in a surface must lead back to the function that owns the words; a list with
  // the right texts but shifted indices would pass the comparison above and fail here.
  for (const auto& s : registry.surfaces()) {
    const auto& fn = registry.functions()[s.function];
    // A surface comes either from a canonical name that is itself one spoken word, such as
    // "delete", or from an alias. A name with an underscore is not spoken as written: trim_fillers
    // is reached through the alias "trim fillers", and "trim_fillers" is absent from the list
    // above.
    const bool own = (s.words.size() == 1 && s.words[0] == fn.name) ||
                     std::find(fn.aliases.begin(), fn.aliases.end(), surface_text(s)) != fn.aliases.end();
    EXPECT_TRUE(own) << surface_text(s) << " points at " << fn.name;
  }
}

TEST(CanonicalRegistry, FieldsOfTheBuiltInFunctions) {
  const Registry registry = load_canonical_registry();
  // Indexed directly by tier. The loader refuses tiers outside 1 to 4, which keeps the index
  // inside the five slots and leaves slot 0 at zero.
  int tiers[5] = {};
  std::vector<std::string> selector_ok, destructive;
  for (const auto& fn : registry.functions()) {
    ++tiers[fn.tier];
    if (fn.selector_ok) selector_ok.push_back(fn.name);
    if (fn.destructive) destructive.push_back(fn.name);
    // In the built-in data tier 3 and language-model prompts go together in both directions: a
    // tier 3 function with a "builtin:" impl fails here, and so does an "llm:" impl in another
    // tier.
    EXPECT_EQ(fn.tier == 3, fn.impl.starts_with("llm:")) << fn.name;
    // An assertion rather than an expectation, so a function without examples ends the test at
    // once.
    ASSERT_FALSE(fn.examples.empty()) << fn.name;
    for (const auto& example : fn.examples) EXPECT_TRUE(example.starts_with("quill ")) << example;
  }
  // The four counts add up to the 49 functions of the previous test: 16 + 26 + 4 + 3.
  EXPECT_EQ(tiers[1], 16);
  EXPECT_EQ(tiers[2], 26);
  EXPECT_EQ(tiers[3], 4);
  EXPECT_EQ(tiers[4], 3);
  // Names are collected in registry order, so these two lists also depend on the order of the
  // functions in the text.
  EXPECT_EQ(selector_ok, (std::vector<std::string>{"trim_fillers", "delete", "capitalize"}));
  EXPECT_EQ(destructive, (std::vector<std::string>{"delete", "replace", "redact"}));

  const FunctionSpec* summarize = registry.lookup("summarize");
  // The pointer must be checked with ASSERT before the fields are read, since lookup answers an
  // unknown name with null.
  ASSERT_NE(summarize, nullptr);
  ASSERT_EQ(summarize->args.size(), 1u);
  EXPECT_EQ(summarize->args[0].type, ArgType::Int);
  // An optional compared with a plain value is equal only when it holds that value, so a missing
  // companion word fails here too. Together the two companions give the spoken form "summarize to
  // 3 sentences".
  EXPECT_EQ(summarize->args[0].intro, "to");
  EXPECT_EQ(summarize->args[0].unit, "sentences");
  EXPECT_EQ(summarize->default_scope, DefaultScope::SinceLastMarkerElseLastParagraph);
  const FunctionSpec* capitalize = registry.lookup("capitalize");
  ASSERT_NE(capitalize, nullptr);
  // An optional enum argument must carry a default, and this is the built-in example of that rule;
  // open below is the opposite case, a required argument with no default.
  EXPECT_EQ(capitalize->args[0].default_value, "sentences");
  EXPECT_FALSE(capitalize->args[0].required);
  const FunctionSpec* open = registry.lookup("open");
  ASSERT_NE(open, nullptr);
  EXPECT_TRUE(open->args[0].required);
  EXPECT_FALSE(open->args[0].default_value);
}

// lookup and index_of accept the canonical name alone, while is_function_word also accepts
// one-word surfaces. The two must not be mixed up: "remove" is a function word although it is an
// alias.
TEST(RegistryLookups, ByCanonicalNameOnly) {
  const Registry registry = load_canonical_registry();
  // The index is the function's position in the registry text, counted from zero.
  EXPECT_EQ(registry.index_of("trim_fillers"), 0u);
  EXPECT_EQ(registry.lookup("trim fillers"), nullptr);
  EXPECT_EQ(registry.lookup("Trim_fillers"), nullptr);
  EXPECT_EQ(registry.lookup("delete")->name, "delete");
  struct Case { const char* word; bool expected; };
  // "trim", "fillers" and "link" occur only inside longer surfaces and so do not count.
  // "trim_fillers" counts as a canonical name even though it is no surface, and "Delete" fails
  // because case is not folded.
  for (const Case& c : {Case{"trim_fillers", true}, Case{"remove", true}, Case{"cut", true}, Case{"tidy", true},
                        Case{"delete", true}, Case{"trim", false}, Case{"fillers", false}, Case{"Delete", false},
                        Case{"numerals", true}, Case{"link", false}}) {
    EXPECT_EQ(registry.is_function_word(c.word), c.expected) << c.word;
  }
}

// Writes one function entry of nine lines, with defaults that pass the checks so that a case
// changes only the part under test. The name is double-quoted so that it can be empty. The impl is
// single-quoted, where YAML takes backslashes and double quotes literally; an impl containing a
// single quote would end the scalar early. The args and aliases are pasted in as raw YAML flow
// sequences.
std::string fn(const std::string& name, int tier = 1, const std::string& impl = "builtin:x",
               const std::string& args = "[]", const std::string& aliases = "[]") {
  return "  - name: \"" + name + "\"\n    aliases: " + aliases + "\n    tier: " + std::to_string(tier) +
         "\n    args: " + args +
         "\n    default_scope: point\n    selector_ok: false\n    destructive: false\n    impl: '" + impl +
         "'\n    examples: []\n";
}

std::string doc(const std::string& functions, const std::string& version = "1") {
  return "version: " + version + "\nfunctions:\n" + functions;
}

// These texts are well-formed and have the right field types; what fails is a rule about their
// content. Surfaces are compared by their words, so "go  home" and "go home" collide despite the
// different spacing. An alias also collides with another function's name and with its own
// function's name. Defaults are matched exactly, so X is not found in [x]. Quoted values are
// escaped in messages, as the last case shows for a double quote and a backslash.
TEST(RegistryChecks, EachCheckStopsWithItsMessage) {
  struct Case { std::string text; std::string message; };
  const std::vector<Case> cases = {
      {doc(fn("a"), "2"), "unsupported registry version 2"},
      {doc(fn("a", 0)), "a: tier 0"},
      {doc(fn("a", 5)), "a: tier 5"},
      {doc(fn("a", 1, "native:x")), "a: impl \"native:x\""},
      {doc(fn("a2")), "name \"a2\" must be snake_case ascii"},
      {doc(fn("Ab")), "name \"Ab\" must be snake_case ascii"},
      {doc(fn("")), "name \"\" must be snake_case ascii"},
      {doc(fn("a") + fn("a")), "duplicate name a"},
      {doc(fn("f", 1, "builtin:x", "[{name: e, type: enum, required: true}]")), "f.e: enum without values"},
      {doc(fn("f", 1, "builtin:x", "[{name: e, type: enum, required: false, values: [x]}]")),
       "f.e: optional enum needs a default"},
      {doc(fn("f", 1, "builtin:x", "[{name: e, type: enum, required: false, values: [x], default: X}]")),
       "f.e: default \"X\" not in values"},
      {doc(fn("f", 1, "builtin:x", "[{name: p, type: phrase, required: false, default: x}]")),
       "f.p: values/default only valid on enum args"},
      {doc(fn("f", 1, "builtin:x", "[{name: n, type: int, required: true, values: [1]}]")),
       "f.n: values/default only valid on enum args"},
      {doc(fn("f", 1, "builtin:x", "[{name: p, type: phrase, required: true, intro: \"to the\"}]")),
       "f.p: literal companion \"to the\" must be one lowercase word"},
      {doc(fn("f", 1, "builtin:x", "[{name: p, type: phrase, required: true, unit: Words}]")),
       "f.p: literal companion \"Words\" must be one lowercase word"},
      {doc(fn("f", 1, "builtin:x", "[{name: p, type: phrase, required: true, intro: \"\"}]")),
       "f.p: literal companion \"\" must be one lowercase word"},
      {doc(fn("f", 1, "builtin:x", "[]", "[\"Make Bold\"]")), "f: alias \"Make Bold\" must be lowercase words"},
      {doc(fn("f", 1, "builtin:x", "[]", "[\"   \"]")), "f: alias \"   \" must be lowercase words"},
      {doc(fn("f", 1, "builtin:x", "[]", "[\"ÉCRIS\"]")), "f: alias \"ÉCRIS\" must be lowercase words"},
      {doc(fn("f", 1, "builtin:x", "[]", "[\"go  home\", \"go home\"]")), "duplicate surface form \"go home\""},
      {doc(fn("copy") + fn("g", 1, "builtin:x", "[]", "[copy]")), "duplicate surface form \"copy\""},
      {doc(fn("f", 1, "builtin:x", "[]", "[f]")), "duplicate surface form \"f\""},
      // Only the first failing function is reported.
      {doc(fn("a", 9) + fn("B")), "a: tier 9"},
      {doc(fn("a", 1, "x:\"q\\") + fn("a")), "a: impl \"x:\\\"q\\\\\""},
  };
  // Each failing text is printed with its result, as the table entries carry no names.
  for (const Case& c : cases) {
    const auto result = Registry::load(c.text);
    // error() is read only after this assertion has established that loading failed.
    ASSERT_FALSE(result.ok()) << c.text;
    // Comparing with LoadError::invalid fixes the kind of the error along with its message, so a
    // reader error with the same text would not match.
    EXPECT_EQ(result.error(), LoadError::invalid(c.message)) << c.text << "\n-> " << result.error().message;
  }
}

// The outer limits of what loads: no functions at all, names with leading, doubled and trailing
// underscores, and an impl with nothing after its prefix. A null written as "~", "null" or nothing
// counts as an absent field, so "default: ~" is allowed on an int argument where a real default is
// refused. "True" is read as a boolean.
TEST(RegistryChecks, AcceptedShapes) {
  const std::vector<std::string> accepted = {
      std::string("version: 1\nfunctions: []\n"),
      doc(fn("_a__b_", 4, "builtin:")),
      doc(fn("a", 3, "llm:")),
      doc(fn("f", 1, "builtin:x",
             "[{name: p, type: phrase, required: false}, {name: n, type: int, required: false, intro: to, "
             "unit: sentences, default: ~}, {name: e, type: enum, required: true, values: [x, y]}]")),
      doc(fn("f", 1, "builtin:x", "[{name: b, type: word, required: True, intro: null, unit: }]")),
  };
  for (const auto& text : accepted) EXPECT_TRUE(Registry::load(text).ok()) << text;
  // No functions means no surfaces, so the index adds none of its own.
  EXPECT_EQ(Registry::load(std::string("version: 1\nfunctions: []\n"))->surfaces().size(), 0u);
}

// Reader errors carry the reader's message: what is wrong, where (field path, line and column).
TEST(RegistryChecks, ReaderErrors) {
  struct Case { std::string text; std::string message; };
  const std::vector<Case> cases = {
      {"functions: []\n", "document: missing field `version` at line 1, column 1"},
      {"version: 1\nfunctions: []\nextra: 1\n",
       "document: unknown field `extra`, expected one of `version`, `functions` at line 3, column 1"},
      {"version: 1\nversion: 1\nfunctions: []\n", "document: duplicate field `version` at line 2, column 1"},
      {"version: 1\nfunctions: []\n---\nversion: 1\nfunctions: []\n",
       "the text holds 2 YAML documents; exactly one is expected"},
      {doc(fn("a", 300)), "functions[0].tier: number 300 is out of range (at most 255) at line 5, column 11"},
      {doc(fn("a", -1)), "functions[0].tier: expected an unsigned integer, found -1 at line 5, column 11"},
      {doc("  - name: a\n    aliases: []\n    tier: 1\n    args: []\n    default_scope: point\n"
           "    selector_ok: false\n    destructive: false\n    impl: \"builtin:x\"\n"),
       "functions[0]: missing field `examples` at line 3, column 5"},
      {doc(fn("a", 1, "builtin:x", "[{name: p, type: text, required: true}]")),
       "functions[0].args[0].type: unknown variant `text`, expected one of `phrase`, `word`, `enum`, `int` at line 6, "
       "column 28"},
      {doc(fn("a", 1, "builtin:x", "[{name: p, type: phrase, required: yes}]")),
       "functions[0].args[0].required: expected a boolean (true or false) at line 6, column 46"},
      {doc(fn("a", 1, "builtin:x", "[{name: p, type: phrase, required: true, kind: 1}]")),
       "functions[0].args[0]: unknown field `kind`, expected one of `name`, `type`, `required`, `intro`, `unit`, "
       "`values`, `default` at line 6, column 52"},
      {"version: 1\nfunctions: [\n", "yaml-cpp: error at line 3, column 1: end of sequence flow not found"},
      {"", "the text holds no YAML document"},
      {doc(fn("a")).replace(doc(fn("a")).find("point"), 5, "somewhere"),
       "functions[0].default_scope: unknown variant `somewhere`, expected one of `last_sentence`, `last_paragraph`, "
       "`since_last_command`, `everything_before_this`, `entire_session`, `point`, "
       "`since_last_marker_else_last_paragraph` at line 7, column 20"},
  };
  for (const Case& c : cases) {
    const auto result = Registry::load(c.text);
    ASSERT_FALSE(result.ok()) << c.text;
    // Reading problems are of the yaml kind, which keeps them apart from the rule violations of
    // EachCheckStopsWithItsMessage.
    EXPECT_EQ(result.error(), LoadError::yaml(c.message)) << c.text;
  }
}

// Ties the name table, the enum and impl_kind_of together, then checks that load stores the same
// kind in each function.
TEST(RegistryImpls, ResolvedOnceAtLoad) {
  // A repeated operation name would shrink the set and make the sizes differ.
  const std::set<std::string_view> names(std::begin(kBuiltinOperationNames), std::end(kBuiltinOperationNames));
  EXPECT_EQ(names.size(), std::size(kBuiltinOperationNames));
  // The table position is taken as the enum value. The static_assert beside the table compares
  // only the counts, so two swapped entries would compile and be caught here.
  for (std::size_t i = 0; i < std::size(kBuiltinOperationNames); ++i) {
    EXPECT_EQ(impl_kind_of("builtin:" + std::string(kBuiltinOperationNames[i])), static_cast<ImplKind>(i))
        << kBuiltinOperationNames[i];
  }
  struct Case { const char* impl; ImplKind kind; };
  // Operation names are matched exactly, so "Delete" is not the delete operation. With "llm:" the
  // prefix alone decides: "llm:delete" is a prompt and has nothing to do with the operation of
  // that name.
  for (const Case& c : {Case{"builtin:", ImplKind::OtherBuiltin}, Case{"builtin:x", ImplKind::OtherBuiltin},
                        Case{"builtin:Delete", ImplKind::OtherBuiltin}, Case{"llm:", ImplKind::Llm},
                        Case{"llm:delete", ImplKind::Llm}}) {
    EXPECT_EQ(impl_kind_of(c.impl), c.kind) << c.impl;
  }

  const Registry registry = load_canonical_registry();
  for (const FunctionSpec& fn : registry.functions()) {
    EXPECT_EQ(fn.impl_kind, impl_kind_of(fn.impl)) << fn.name;
    EXPECT_NE(fn.impl_kind, ImplKind::OtherBuiltin) << fn.name;
  }
  // Registry::load accepts an operation name that the engine lacks and marks it OtherBuiltin;
  // load_builtin_registry is the stricter way in.
  const auto loaded = Registry::load(doc(fn("a", 1, "builtin:") + fn("b", 1, "builtin:flow_set")));
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->functions()[0].impl_kind, ImplKind::OtherBuiltin);
  EXPECT_EQ(loaded->functions()[1].impl_kind, ImplKind::FlowSet);
}

// Each statement runs in a child process that must die, and its error output is matched against a
// regular expression, which is why parentheses, quotes and backslashes are escaped. The suite name
// ends in DeathTest so that GoogleTest runs it ahead of the ordinary suites.
TEST(BuiltinDataDeathTest, InvalidBuiltInDataStopsTheProgram) {
  EXPECT_DEATH(load_builtin_registry("version: 2\nfunctions: []\n"),
               "canonical registry is valid: Invalid\\(\"unsupported registry version 2\"\\)");
  EXPECT_DEATH(load_builtin_registry("version: 1\n"), "canonical registry is valid: Yaml\\(.*missing field `functions`");
  // The first function names a real operation, so the failure must come from the misspelt second
  // one. Registry::load alone would accept this text.
  EXPECT_DEATH(load_builtin_registry(doc(fn("ok", 1, "builtin:delete") + fn("typo", 1, "builtin:var_bnd"))),
               "canonical registry is valid: Invalid\\(\"typo: unknown builtin impl \\\\\"builtin:var_bnd\\\\\"\"\\)");
  EXPECT_DEATH(load_builtin_fillers("version: 3\nfillers: []\n"),
               "canonical fillers are valid: Invalid\\(\"unsupported fillers version 3\"\\)");
}

// The invalid form quotes and escapes its message, while the yaml form prints it bare.
TEST(RegistryChecks, DebugFormOfLoadErrors) {
  EXPECT_EQ(LoadError::invalid("a: impl \"x\"").debug_text(), "Invalid(\"a: impl \\\"x\\\"\")");
  EXPECT_EQ(LoadError::yaml("bad").debug_text(), "Yaml(bad)");
}

}  // namespace
}  // namespace quillon
