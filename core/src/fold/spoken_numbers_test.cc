#include "fold/spoken_numbers.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace quillon {
namespace {

class FakeBarriers : public NumberBarriers {
 public:
  std::set<std::uint64_t> excluded_seqs;
  std::set<std::uint64_t> break_after;  // after_tok of each break

  bool excluded(const Token& token) const override { return excluded_seqs.contains(token.seq); }
  bool break_between(std::uint64_t previous_seq, std::uint64_t seq) const override {
    const auto it = break_after.lower_bound(previous_seq);
    return it != break_after.end() && *it < seq;
  }
};

// Folds a spoken line the way the token walk does: a number where one starts, else the word as
// written; outputs joined with spaces. Words are 300 ms long, 50 ms apart, and seqs step by 10 so
// that a break is only seen between the right pair. Markup between words:
//   ~N   the next word starts N ms after the previous one ends (N may be negative: an overlap)
//   #    the next word belongs to a new utterance
//   |    a break or divider after the previous word
//   !w   the word w is hidden or replaced
std::string fold(const std::string& line) {
  std::vector<Token> tokens;
  FakeBarriers barriers;
  std::int64_t gap = 50;
  std::uint64_t utterance = 1;
  std::istringstream in(line);
  for (std::string piece; in >> piece;) {
    if (piece[0] == '~') {
      gap = std::stoll(piece.substr(1));
    } else if (piece == "#") {
      ++utterance;
    } else if (piece == "|") {
      barriers.break_after.insert(tokens.back().seq + 3);
    } else {
      Token token;
      token.seq = 100 + 10 * tokens.size();
      if (piece[0] == '!') {
        piece.erase(0, 1);
        barriers.excluded_seqs.insert(token.seq);
      }
      token.text = piece;
      token.t_start_ms = tokens.empty() ? 1000 : static_cast<std::uint64_t>(tokens.back().t_end_ms + gap);
      token.t_end_ms = token.t_start_ms + 300;
      token.utterance_id = utterance;
      tokens.push_back(token);
      gap = 50;
    }
  }
  std::string out;
  for (std::size_t i = 0; i < tokens.size();) {
    if (!out.empty()) out += ' ';
    if (const auto number = parse_spoken_number(tokens, i, barriers)) {
      EXPECT_GE(number->consumed, 1u);
      out += number->text;
      i += number->consumed;
    } else {
      out += tokens[i].text;
      ++i;
    }
  }
  return out;
}

struct Row {
  const char* spoken;
  const char* folded;
};

TEST(SpokenNumber, NumberWords) {
  for (const char* word : {"oh", "nineteen", "ninety", "and", "point", "hundred", "thousand", "007"}) {
    EXPECT_TRUE(is_number_word(word)) << word;
  }
  for (const char* word : {"", "million", "Five", "4.5", "\xef\xbc\x93" /* fullwidth 3 */}) {
    EXPECT_FALSE(is_number_word(word)) << word;
  }
}

TEST(SpokenNumber, FoldsSpokenWords) {
  for (const Row& r : {
           // integers
           Row{"twenty five", "25"},
           Row{"Twenty Five", "25"},
           Row{"one hundred and five", "105"},
           Row{"one hundred and twenty five", "125"},
           Row{"two thousand and five", "2005"},
           Row{"five hundred twenty three", "523"},
           Row{"twenty five hundred", "2500"},
           Row{"ninety nine hundred fifty", "9950"},
           Row{"twenty one thousand", "21000"},
           Row{"nine hundred ninety nine thousand nine hundred ninety nine", "999999"},
           Row{"one thousand thousand", "1000 thousand"},
           Row{"nine hundred thousand nine hundred thousand", "nine hundred thousand 900000"},
           Row{"hundred", "hundred"},
           Row{"one million", "1 million"},
           // years
           Row{"nineteen eighty four", "1984"},
           Row{"twenty twenty", "2020"},
           Row{"twenty twenty one", "2021"},
           Row{"twenty nineteen", "2019"},
           Row{"nineteen ten", "1910"},
           Row{"nineteen oh five", "1905"},
           Row{"nineteen five", "19 5"},
           Row{"nineteen oh", "19"},
           Row{"nineteen hundred", "1900"},
           Row{"nineteen eighty four point five", "1984 point 5"},
           // single words, zeros, lists
           Row{"twenty oh five", "20 5"},
           Row{"one two three", "1 2 3"},
           Row{"five oh", "5"},
           Row{"twenty zero", "20"},
           Row{"five", "5"},
           Row{"oh", "0"},
           Row{"five and six", "5 and 6"},
           Row{"two thousand five and six", "2005 6"},
           Row{"one hundred and", "100 and"},
           // decimals
           Row{"three point one four", "3.14"},
           Row{"three point oh 05", "3.005"},
           Row{"point five", "point 5"},
           Row{"three point", "3 point"},
           Row{"three point ten", "3 point 10"},
           Row{"two point 5", "2.5"},
           Row{"5 point 2", "5.2"},
           // written digits
           Row{"42,", "42,"},
           Row{"007", "7"},
           Row{"(007)", "(7)"},
           Row{"1234567", "1234567"},
           Row{"5 hundred", "5 hundred"},
           Row{"two 5", "2 5"},
           // punctuation around and inside the spoken words
           Row{"Five.", "5."},
           Row{"(twenty five),", "(25),"},
           Row{"twenty, five", "25"},
           Row{"\xc2\xabtwenty five\xc2\xbb", "\xc2\xab" "25" "\xc2\xbb"},  // guillemets
           Row{"two thousand five and, six", "2005, 6"},
       }) {
    EXPECT_EQ(fold(r.spoken), r.folded) << r.spoken;
  }
}

TEST(SpokenNumber, CollectionStops) {
  for (const Row& r : {
           Row{"twenty ~600 five", "20 5"},
           Row{"twenty ~599 five", "25"},
           Row{"twenty ~-100 five", "25"},  // overlapping words
           Row{"twenty # five", "20 5"},
           Row{"twenty | five", "20 5"},
           Row{"one hundred | and five", "100 and 5"},
           Row{"twenty !five", "20 five"},
           Row{"!twenty five", "twenty 5"},
           Row{"one hundred !and five", "100 and 5"},
           Row{"twenty apples five", "20 apples 5"},
           Row{"twenty ... five", "20 ... 5"},
           // ten words at most: the tenth is "point", which finds no digit within the ten
           Row{"nine hundred ninety nine thousand nine hundred ninety nine point five",
               "999999 point 5"},
       }) {
    EXPECT_EQ(fold(r.spoken), r.folded) << r.spoken;
  }
}

}  // namespace
}  // namespace quillon
