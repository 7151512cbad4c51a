/*
 * Checks the catalogue against the canonical registry, both as a whole vector and through the
 * cursor iterator. Expected objects are compared as dumped text where key order and omitted keys
 * matter, and by field elsewhere.
 */
#include "registry/catalogue.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(FunctionCatalogue, LeavesOutSessionControlAndHidesNamesAndImpls) {
  const Registry registry = load_canonical_registry();
  const auto catalogue = function_catalogue(registry);
  // The 49 built-in functions less the six left out.
  ASSERT_EQ(catalogue.size(), 43u);
  for (const auto& object : catalogue) {
    EXPECT_FALSE(object.contains("name"));
    EXPECT_FALSE(object.contains("impl"));
    // Sorted-key objects: the written form lists keys alphabetically.
    EXPECT_EQ(object.dump().rfind("{\"args\":", 0), 0u) << object.dump();
    for (const char* left_out : {"send", "define", "discard", "tutorial", "open", "close"}) {
      // Looking at the first surface form is enough here, since a name without an underscore is
      // placed ahead of its aliases.
      EXPECT_NE(object["surface"][0], left_out);
    }
  }
}

TEST(FunctionCatalogue, ObjectsOfTypicalFunctions) {
  const Registry registry = load_canonical_registry();
  const auto catalogue = function_catalogue(registry);
  // The first surface form is an alias of two words, because this function's own name is not a
  // spoken form.
  EXPECT_EQ(catalogue[0].dump(),
            R"j({"args":[],"default_scope":"since last command","destructive":false,"selector_ok":true,)j"
            R"j("surface":["trim fillers","remove fillers","clean fillers"],"tier":1})j");
  EXPECT_EQ(catalogue[1]["surface"][0], "delete");
  // Walks by hand to find two functions by their first surface form, so the test does not depend
  // on their index.
  std::size_t cursor = 0;
  std::optional<nlohmann::json> summarize, capitalize;
  while (auto object = registry_catalogue_next(registry, cursor)) {
    if ((*object)["surface"][0] == "summarize") summarize = object;
    if ((*object)["surface"][0] == "capitalize") capitalize = object;
  }
  ASSERT_TRUE(summarize && capitalize);
  EXPECT_EQ((*summarize)["args"].dump(),
            R"j([{"name":"n","required":false,"type":"integer (digits)","write_after_value":"sentences",)j"
            R"j("write_before_value":"to"}])j");
  EXPECT_EQ((*summarize)["default_scope"], "since last marker, else last paragraph");
  EXPECT_EQ((*capitalize)["args"].dump(),
            R"j([{"default":"sentences","name":"style","required":false,"type":"enum",)j"
            R"j("values":["sentences","title","upper","lower"]}])j");
  // The cursor counts registry functions, not returned objects, so it ends at the full size, above
  // the catalogue's 43. Calling again from there still yields nothing.
  EXPECT_EQ(cursor, registry.functions().size());
  EXPECT_FALSE(registry_catalogue_next(registry, cursor));
}

}  // namespace
}  // namespace quillon
