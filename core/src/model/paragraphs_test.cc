#include "model/paragraphs.h"

#include <gtest/gtest.h>

namespace quillon {
namespace {

TEST(Paragraphs, SplitAtBlankLinesTrimmedWithoutEmptyPieces) {
  struct Case {
    std::string text;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"", {}},
      {"one", {"one"}},
      {"one\n\ntwo", {"one", "two"}},
      {"  one \n\n\n\n two\n", {"one", "two"}},          // runs of blank lines leave no empty piece
      {"one\ntwo\n\nthree", {"one\ntwo", "three"}},       // a single line feed stays inside
      {"one\n\n\nthree", {"one", "three"}},               // the odd third line feed is trimmed away
      {"\u00a0one\u2003\n\n\u3000", {"one"}},             // Unicode white space is trimmed too
  };
  for (const Case& c : cases) EXPECT_EQ(split_paragraphs(c.text), c.expected) << c.text;
}

}  // namespace
}  // namespace quillon
