// Double Metaphone phonetic codes (Lawrence Philips, 2000), used to match a misheard spoken
// command word against the keywords that sound like it.
//
// double_metaphone() is a pure function: it reads only its arguments, allocates nothing beyond
// the two strings it returns, and is safe to call from any number of threads at once.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quillon {

struct MetaphoneCodes {
  std::string primary;    // the most likely English pronunciation
  std::string alternate;  // a second, often foreign, pronunciation; equals `primary` when none
};

// Encodes one word. `word` is UTF-8, usually already lower-cased; letters are compared
// case-insensitively. Both codes are cut to at most `max_length` characters (callers use 4).
// Characters other than letters produce no code but still count as neighbours when a letter's
// surroundings are examined (so "o'hara" and "ohara" may differ); 'ç'/'Ç' is treated as S and
// 'ñ'/'Ñ' as N, and any other non-ASCII character is one such non-letter.
MetaphoneCodes double_metaphone(std::string_view word, std::size_t max_length = 4);

}  // namespace quillon
