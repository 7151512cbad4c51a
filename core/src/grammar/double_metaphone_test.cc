/*
 * Checks double_metaphone() against tables of words and expected codes, comparing both members of
 * each result. One test relies on the default length of four characters, while the other passes
 * the limit itself, so that zero, short and generous limits are all exercised. A failed EXPECT_EQ
 * does not stop the loop, so each message carries the word, and in the second test the limit too,
 * to identify its row.
 */
#include "grammar/double_metaphone.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <string_view>

namespace quillon {
namespace {

// When a word has no second pronunciation, `alternate` must repeat `primary`; leaving it empty
// would make the row fail. A 0 inside a code is the digit Double Metaphone uses for the "th"
// sound, so "smith" gives SM0.
struct Case {
  std::string_view word;
  std::string_view primary;
  std::string_view alternate;
};

TEST(DoubleMetaphoneTest, EncodesWordsAtLengthFour) {
  const Case cases[] = {
      // Plain English, and words a dictation user says.
      {"quill", "KL", "KL"},
      {"brakes", "PRKS", "PRKS"},
      {"breaks", "PRKS", "PRKS"},
      {"nation", "NXN", "NXN"},
      {"island", "ALNT", "ALNT"},
      {"dumb", "TM", "TM"},
      {"campbell", "KMPL", "KMPL"},
      // Silent first letters and initial X.
      {"knight", "NT", "NT"},
      {"gnome", "NM", "NM"},
      {"wrack", "RK", "RK"},
      {"psychology", "SXLJ", "SKLK"},
      {"xavier", "SF", "SFR"},
      // C and CH.
      {"caesar", "SSR", "SSR"},
      {"chianti", "KNT", "KNT"},
      {"michael", "MKL", "MXL"},
      {"chorus", "KRS", "KRS"},
      {"chore", "XR", "XR"},
      {"architect", "ARKT", "ARKT"},
      {"christmas", "KRST", "KRST"},
      {"mchugh", "MK", "MK"},
      {"mcclellan", "MKLL", "MKLL"},
      {"czerny", "SRN", "XRN"},
      {"focaccia", "FKX", "FKX"},
      {"bellocchio", "PLX", "PLX"},
      {"accident", "AKST", "AKST"},
      {"social", "SSL", "SXL"},
      {"mac caffrey", "MKFR", "MKFR"},
      // D and G.
      {"edge", "AJ", "AJ"},
      {"edgar", "ATKR", "ATKR"},
      {"ghislane", "JLN", "JLN"},
      {"laugh", "LF", "LF"},
      {"hugh", "H", "H"},
      {"tagliaro", "TKLR", "TLR"},
      {"danger", "TNJR", "TNKR"},
      {"biaggi", "PJ", "PK"},
      // J, L and R from Spanish and French.
      {"jose", "HS", "HS"},
      {"joseph", "JSF", "HSF"},
      {"bajador", "PJTR", "PHTR"},
      {"cabrillo", "KPRL", "KPR"},
      {"rogier", "RJ", "RJR"},
      {"hochmeier", "HKMR", "HKMR"},
      // S, T, W, X, Z.
      {"smith", "SM0", "XMT"},
      {"schmidt", "XMT", "SMT"},
      {"Thompson", "TMPS", "TMPS"},
      {"sugar", "XKR", "SKR"},
      {"schenker", "XNKR", "SKNK"},
      {"resnais", "RSN", "RSNS"},
      {"wasserman", "ASRM", "FSRM"},
      {"arnow", "ARN", "ARNF"},
      {"filipowicz", "FLPT", "FLPF"},
      {"breaux", "PR", "PR"},
      {"pizza", "PS", "PTS"},
      // Case, accented letters and non-letters.
      {"SmItH", "SM0", "XMT"},
      {"FAÇADE", "FST", "FST"},
      {"façade", "FST", "FST"},
      {"piñata", "PNT", "PNT"},
      {"PIÑATA", "PNT", "PNT"},
      {"naïve", "NF", "NF"},
      {"o'hara", "AR", "AR"},  // the apostrophe keeps H from standing between vowels
      {"", "", ""},
      {"...", "", ""},
  };
  for (const Case& c : cases) {
    // The default limit applies here, so "architect" stops at ARKT; the length test gets ARKTKT
    // from the same word with a limit of 10.
    const MetaphoneCodes codes = double_metaphone(c.word);
    EXPECT_EQ(codes.primary, c.primary) << c.word;
    EXPECT_EQ(codes.alternate, c.alternate) << c.word;
  }
}

TEST(DoubleMetaphoneTest, CutsCodesToMaxLength) {
  struct LengthCase {
    std::string_view word;
    std::size_t max_length;
    std::string_view primary;
    std::string_view alternate;
  };
  // The limit is an upper bound, not a fixed width: "filipowicz" at 8 yields only five characters
  // in each code, FLPTS and FLPFX, without padding. At 0 both codes are empty, even though
  // "xavier" normally has two different ones.
  const LengthCase cases[] = {
      {"schmidt", 2, "XM", "SM"},
      {"gallegos", 3, "KLK", "KKS"},  // the alternate keeps filling after the primary is full
      {"xavier", 0, "", ""},
      {"architect", 10, "ARKTKT", "ARKTKT"},
      {"filipowicz", 8, "FLPTS", "FLPFX"},
  };
  for (const LengthCase& c : cases) {
    const MetaphoneCodes codes = double_metaphone(c.word, c.max_length);
    EXPECT_EQ(codes.primary, c.primary) << c.word << " at " << c.max_length;
    EXPECT_EQ(codes.alternate, c.alternate) << c.word << " at " << c.max_length;
  }
}

}  // namespace
}  // namespace quillon
