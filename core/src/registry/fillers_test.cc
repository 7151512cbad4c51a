/*
 * Covers the canonical filler list, the conversion of entries to word lists, and the reader's
 * strictness. The conversion test uses handmade entries to reach cases such as blank text and
 * non-ASCII letters, and the reader test feeds small YAML texts straight to FillersFile::load.
 */
#include "registry/fillers.h"

#include <gtest/gtest.h>

#include "registry/canonical_texts.h"

namespace quillon {
namespace {

using Words = std::vector<std::string>;

TEST(Fillers, CanonicalListHasNineteenEntriesThirteenEnabled) {
  const FillersFile file = load_canonical_fillers();
  EXPECT_EQ(file.version, 1u);
  ASSERT_EQ(file.fillers.size(), 19u);
  int with_position = 0;
  // has_value() adds 1 for each entry with a position; the last entry, "so", turns out to be the
  // one counted.
  for (const auto& entry : file.fillers) with_position += entry.position.has_value();
  EXPECT_EQ(with_position, 1);
  EXPECT_EQ(file.fillers.back().text, "so");
  EXPECT_EQ(file.fillers.back().position, FillerPosition::Initial);
  EXPECT_FALSE(file.fillers.back().enabled);

  const auto enabled = enabled_filler_words(file.fillers);
  std::vector<Words> lists;
  for (const auto& f : enabled) {
    // The one entry with a position is disabled, so no enabled entry carries one.
    EXPECT_FALSE(f.position);
    lists.push_back(f.words);
  }
  EXPECT_EQ(lists, (std::vector<Words>{{"um"}, {"uh"}, {"uhh"}, {"umm"}, {"er"}, {"erm"}, {"ah"}, {"hmm"},
                                       {"mm-hmm"}, {"you", "know"}, {"i", "mean"}, {"sort", "of"},
                                       {"kind", "of"}}));
  // The settings default keeps disabled entries too, so it equals the whole file and not just the
  // 13 enabled ones.
  EXPECT_EQ(default_settings_fillers(), file);
}

TEST(Fillers, EntriesToWordLists) {
  // The first text mixes plain spaces with U+2003, an em space, which must also separate words.
  const std::vector<FillerEntry> entries = {
      {" I \u2003 Mean ", true, std::nullopt},
      {"", true, std::nullopt},
      {"So", false, FillerPosition::Initial},
      {"ΟΔΟΣ", true, FillerPosition::Initial},
  };
  std::size_t cursor = 0;
  EXPECT_EQ(enabled_fillers_next(entries, cursor), (FillerWords{{"i", "mean"}, std::nullopt}));
  // Blank text gives an engaged result with no words, distinct from the nullopt that marks the
  // end.
  EXPECT_EQ(enabled_fillers_next(entries, cursor), (FillerWords{{}, std::nullopt}));
  // This call steps over the disabled "So". The capital sigma at the end of the word must become
  // the final form ς, which needs lower-casing that sees the whole word.
  EXPECT_EQ(enabled_fillers_next(entries, cursor), (FillerWords{{"οδος"}, FillerPosition::Initial}));
  EXPECT_EQ(enabled_fillers_next(entries, cursor), std::nullopt);
  EXPECT_TRUE(enabled_filler_words({{"um", false, std::nullopt}}).empty());
}

TEST(Fillers, ReaderRefusesMalformedLists) {
  // Beyond the marked cases, these hold an unknown position, "on" as a boolean, a missing fillers
  // key and a second document. All must fail as Yaml errors, not Invalid ones.
  for (const char* text : {
           "version: 1\nfillers:\n  - {text: um, enabled: true, weight: 2}\n",  // undeclared key
           "version: 1\nfillers:\n  - {text: um}\n",                             // no enabled
           "version: 1\nfillers:\n  - {text: um, enabled: true, position: final}\n",
           "version: 1\nfillers:\n  - {text: um, enabled: on}\n",
           "version: 1\n",
           "version: 1\nfillers: []\n---\n",
       }) {
    const auto file = FillersFile::load(text);
    ASSERT_FALSE(file.ok()) << text;
    EXPECT_EQ(file.error().kind, LoadError::Kind::Yaml);
  }
  // Version 7 passes because load leaves the version to its callers. TRUE is an accepted boolean
  // spelling, and a null position reads as absent.
  const auto other_version = FillersFile::load("version: 7\nfillers:\n  - {text: um, enabled: TRUE, position: ~}\n");
  ASSERT_TRUE(other_version.ok());
  EXPECT_EQ(other_version->version, 7u);
  EXPECT_FALSE(other_version->fillers[0].position);
}

}  // namespace
}  // namespace quillon
