/*
 * Checks the vocabulary parser on text held in memory, then the file reader on a temporary
 * directory. Two tables of cases cover the accepted and the refused texts, and the last test
 * covers a good file and two ways reading can fail.
 */
#include "parakeet/parakeet_vocab.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "platform_testing/scoped_env.h"

namespace quillon {
namespace {

// Each case gives a text, the whole table expected from it and the blank id. In the case of
// skipped lines only " g 0" survives, and its piece keeps the leading space because the split is
// at the last one. In the plus case it is the line that is kept: the sign is dropped from the id.
TEST(ParakeetVocab, ParsesTheTable) {
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> pieces;
    std::uint32_t blank;
  } cases[] = {
      {"the marker becomes a space", "\u2581hello 0\n\u2581wor\u2581ld 1\n<blk> 2\n", {" hello", " wor ld", "<blk>"}, 2},
      {"split at the last space", "a b 1\n", {"", "a b"}, 1},
      {"a leading plus is kept", "a +1\nb +0\n", {"b", "a"}, 1},
      {"signs alone, minus signs and other characters skip the line",
       "a -1\nb +\nc 1x\nd x\ne 0x1\nf\n g 0\n", {" g"}, 0},
      {"CRLF line ends", "a 0\r\nb 1\r\n", {"a", "b"}, 1},
      {"no line end after the last line", "a 0\nb 1", {"a", "b"}, 1},
      {"a later line with the same id wins", "a 0\nb 0\n<blk> 1\n", {"b", "<blk>"}, 1},
      {"ids without a line are empty", "a 3\n", {"", "", "", "a"}, 3},
      {"without <blk> the last id is the blank", "<unk> 0\na 1\n", {"<unk>", "a"}, 1},
      {"the last <blk> line names the blank", "<blk> 0\n<blk> 2\na 1\n", {"<blk>", "a", "<blk>"}, 2},
      {"an empty piece", " 1\n", {"", ""}, 1},
      {"an empty file", "", {}, 0},
      {"an empty line and a line with only a carriage return", "\n\r\n", {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto vocab = parse_parakeet_vocab_text(c.text);
    // Stops the test here on an error, since the checks below read through the result.
    ASSERT_TRUE(vocab.ok()) << vocab.error().text();
    EXPECT_EQ(vocab->pieces, c.pieces);
    EXPECT_EQ(vocab->blank_id, c.blank);
  }
}

// The first case is one past the limit and shows that the line number counts from 1. The second
// has more digits than 64 bits can hold, so it would slip through if the value wrapped around.
TEST(ParakeetVocab, RefusesWhatCannotBeATable) {
  const struct {
    std::string text;
    std::string error;
  } cases[] = {
      {"a 0\nb 1048576\n", "model: vocabulary line 2 has a token id above 1048575"},
      {"a 99999999999999999999999\n", "model: vocabulary line 1 has a token id above 1048575"},
  };
  for (const auto& c : cases) {
    const auto vocab = parse_parakeet_vocab_text(c.text);
    ASSERT_FALSE(vocab.ok()) << c.text;
    EXPECT_EQ(vocab.error().text(), c.error);
  }
  // The limit itself is accepted, which makes a table of 1048576 entries.
  EXPECT_TRUE(parse_parakeet_vocab_text("a 1048575\n").ok());
}

TEST(ParakeetVocab, ReadsTheFileOrSaysWhyNot) {
  test::TempDir dir;
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // parser opens it.
  std::ofstream(dir.path() / "vocab.txt") << "\u2581a 0\n<blk> 1\n";
  const auto vocab = parse_parakeet_vocab(dir.path() / "vocab.txt");
  ASSERT_TRUE(vocab.ok()) << vocab.error().text();
  EXPECT_EQ(vocab->pieces, (std::vector<std::string>{" a", "<blk>"}));

  const auto missing = parse_parakeet_vocab(dir.path() / "absent.txt");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), ParakeetError::model("io: No such file or directory"));
  // On Linux a directory opens for reading and fails at the first read, so this reaches the read
  // error, whereas the absent file stops at the open.
  const auto folder = parse_parakeet_vocab(dir.path());
  ASSERT_FALSE(folder.ok());
  EXPECT_EQ(folder.error().text(), "model: io: Is a directory");
}

}  // namespace
}  // namespace quillon
