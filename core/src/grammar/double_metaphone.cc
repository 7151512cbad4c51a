#include "grammar/double_metaphone.h"

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace quillon {
namespace {

// Characters as the encoder sees them. ASCII is upper-cased; the two accented letters with a
// sound of their own get their Latin-1 codes; every other non-ASCII character reads as one
// placeholder that matches no rule. Positions before the word read as '\0', positions after it
// as spaces, so a pattern ending in a space (e.g. "IER ") also matches at the end of the word.
constexpr char kCCedilla = '\xC7';
constexpr char kNTilde = '\xD1';
constexpr char kOtherCharacter = '\x80';
constexpr char kBeforeWord = '\0';
constexpr char kAfterWord = ' ';

bool is_continuation_byte(char byte) { return (static_cast<unsigned char>(byte) & 0xC0) == 0x80; }

char to_upper_ascii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// A UTF-8 word read by character index. All-ASCII words, the usual case, are indexed in place;
// a word with multi-byte characters is walked from its start on each read, which is cheap at
// word length and keeps the encoder free of allocations.
class Characters {
 public:
  explicit Characters(std::string_view utf8) : bytes_(utf8) {
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
      if (static_cast<unsigned char>(bytes_[i]) >= 0x80) ascii_ = false;
      if (i == 0 || !is_continuation_byte(bytes_[i])) ++size_;
    }
  }

  std::ptrdiff_t size() const { return size_; }

  char operator[](std::ptrdiff_t index) const {
    if (index < 0) return kBeforeWord;
    if (index >= size_) return kAfterWord;
    if (ascii_) return to_upper_ascii(bytes_[static_cast<std::size_t>(index)]);
    std::size_t begin = 0;
    for (std::ptrdiff_t i = 0; i < index; ++i) begin = end_of_character(begin);
    return decode(bytes_.substr(begin, end_of_character(begin) - begin));
  }

 private:
  std::size_t end_of_character(std::size_t begin) const {
    std::size_t end = begin + 1;
    while (end < bytes_.size() && is_continuation_byte(bytes_[end])) ++end;
    return end;
  }

  static char decode(std::string_view character) {
    if (character.size() == 1 && static_cast<unsigned char>(character[0]) < 0x80) {
      return to_upper_ascii(character[0]);
    }
    if (character == "\xC3\xA7" || character == "\xC3\x87") return kCCedilla;  // ç Ç
    if (character == "\xC3\xB1" || character == "\xC3\x91") return kNTilde;    // ñ Ñ
    return kOtherCharacter;
  }

  std::string_view bytes_;
  std::ptrdiff_t size_ = 0;
  bool ascii_ = true;
};

// Slavic and Germanic spellings (any W or K, or "CZ") switch off several English and Romance
// readings.
bool looks_slavo_germanic(std::string_view word) {
  char previous = '\0';
  for (char byte : word) {
    char c = to_upper_ascii(byte);
    if (c == 'W' || c == 'K' || (previous == 'C' && c == 'Z')) return true;
    previous = c;
  }
  return false;
}

// One encoding pass. Each encode_* handler looks at the letter under the cursor and its
// neighbours, appends to the codes and returns how many characters it consumed.
class Encoder {
 public:
  Encoder(std::string_view word, std::size_t max_length)
      : word_(word),
        last_(word_.size() - 1),
        max_length_(max_length),
        slavo_germanic_(looks_slavo_germanic(word)),
        germanic_prefix_(string_at(0, {"VAN ", "VON ", "SCH"})) {}

  MetaphoneCodes encode() {
    // Silent first letter: "gnome", "knight", "pneumatic", "wrack", "psychology".
    if (string_at(0, {"GN", "KN", "PN", "WR", "PS"})) pos_ = 1;
    // Initial X sounds as S: "xavier".
    if (at(0) == 'X') {
      add("S");
      pos_ = 1;
    }
    while ((primary_.size() < max_length_ || alternate_.size() < max_length_) && pos_ <= last_) {
      pos_ += encode_current();
    }
    if (primary_.size() > max_length_) primary_.resize(max_length_);
    if (alternate_.size() > max_length_) alternate_.resize(max_length_);
    return {std::move(primary_), std::move(alternate_)};
  }

 private:
  char at(std::ptrdiff_t pos) const { return word_[pos]; }

  bool is_vowel(std::ptrdiff_t pos) const {
    switch (at(pos)) {
      case 'A': case 'E': case 'I': case 'O': case 'U': case 'Y':
        return true;
      default:
        return false;
    }
  }

  // Whether one of `options` is spelled starting at `pos`.
  bool string_at(std::ptrdiff_t pos, std::initializer_list<std::string_view> options) const {
    if (pos < 0) return false;
    for (std::string_view option : options) {
      bool matches = true;
      for (std::size_t i = 0; matches && i < option.size(); ++i) {
        matches = at(pos + static_cast<std::ptrdiff_t>(i)) == option[i];
      }
      if (matches) return true;
    }
    return false;
  }

  void add(std::string_view code) { add(code, code); }
  void add(std::string_view primary, std::string_view alternate) {
    primary_ += primary;
    alternate_ += alternate;
  }

  // Consumes `letter` and, when the next character repeats it, that one too.
  std::ptrdiff_t single_or_double(char letter) const { return at(pos_ + 1) == letter ? 2 : 1; }

  std::ptrdiff_t encode_current() {
    switch (at(pos_)) {
      case 'A': case 'E': case 'I': case 'O': case 'U': case 'Y':
        // Vowels are kept only as the first sound.
        if (pos_ == 0) add("A");
        return 1;
      case 'B':
        add("P");  // a silent B after M ("dumb") is consumed by the M
        return single_or_double('B');
      case kCCedilla:
        add("S");
        return 1;
      case 'C':
        return encode_c();
      case 'D':
        return encode_d();
      case 'F':
        add("F");
        return single_or_double('F');
      case 'G':
        return encode_g();
      case 'H':
        // Sounded only first or between vowels, and before a vowel.
        if ((pos_ == 0 || is_vowel(pos_ - 1)) && is_vowel(pos_ + 1)) {
          add("H");
          return 2;
        }
        return 1;
      case 'J':
        return encode_j();
      case 'K':
        add("K");
        return single_or_double('K');
      case 'L':
        return encode_l();
      case 'M':
        return encode_m();
      case 'N':
        add("N");
        return single_or_double('N');
      case kNTilde:
        add("N");
        return 1;
      case 'P':
        return encode_p();
      case 'Q':
        add("K");
        return single_or_double('Q');
      case 'R':
        return encode_r();
      case 'S':
        return encode_s();
      case 'T':
        return encode_t();
      case 'V':
        add("F");
        return single_or_double('V');
      case 'W':
        return encode_w();
      case 'X':
        return encode_x();
      case 'Z':
        return encode_z();
      default:
        return 1;
    }
  }

  std::ptrdiff_t encode_c() {
    const std::ptrdiff_t p = pos_;
    // Germanic "-ach-" after a consonant: "bacher", "macher", "wachtler".
    if (p > 1 && !is_vowel(p - 2) && string_at(p - 1, {"ACH"}) && at(p + 2) != 'I' &&
        (at(p + 2) != 'E' || string_at(p - 2, {"BACHER", "MACHER"}))) {
      add("K");
      return 2;
    }
    if (p == 0 && string_at(p, {"CAESAR"})) {
      add("S");
      return 2;
    }
    if (string_at(p, {"CHIA"})) {  // Italian "chianti"
      add("K");
      return 2;
    }
    if (string_at(p, {"CH"})) return encode_ch();
    if (string_at(p, {"CZ"}) && !string_at(p - 2, {"WICZ"})) {  // "czerny"
      add("S", "X");
      return 2;
    }
    if (string_at(p + 1, {"CIA"})) {  // "focaccia"
      add("X");
      return 3;
    }
    // Double C, but not the split "mc-c" of "mcclellan".
    if (string_at(p, {"CC"}) && !(p == 1 && at(0) == 'M')) {
      // Soft before I, E or H ("bellocchio"), but not "bacchus".
      if (string_at(p + 2, {"I", "E", "H"}) && !string_at(p + 2, {"HU"})) {
        if ((p == 1 && at(0) == 'A') || string_at(p - 1, {"UCCEE", "UCCES"})) {
          add("KS");  // "accident", "accede", "succeed"
        } else {
          add("X");  // Italian "bacci", "bertucci"
        }
        return 3;
      }
      add("K");
      return 2;
    }
    if (string_at(p, {"CK", "CG", "CQ"})) {
      add("K");
      return 2;
    }
    if (string_at(p, {"CI", "CE", "CY"})) {
      if (string_at(p, {"CIO", "CIE", "CIA"})) {
        add("S", "X");  // English or Italian
      } else {
        add("S");
      }
      return 2;
    }
    add("K");
    // Names written apart: "mac caffrey", "mac gregor".
    if (string_at(p + 1, {" C", " Q", " G"})) return 3;
    if (string_at(p + 1, {"C", "K", "Q"}) && !string_at(p + 1, {"CE", "CI"})) return 2;
    return 1;
  }

  std::ptrdiff_t encode_ch() {
    const std::ptrdiff_t p = pos_;
    if (p > 0 && string_at(p, {"CHAE"})) {  // "michael"
      add("K", "X");
      return 2;
    }
    // Greek roots: "character", "charisma", "chorus", "chemistry"; but "chore".
    if (p == 0 &&
        (string_at(p + 1, {"HARAC", "HARIS"}) || string_at(p + 1, {"HOR", "HYM", "HIA", "HEM"})) &&
        !string_at(0, {"CHORE"})) {
      add("K");
      return 2;
    }
    // Germanic or Greek "ch" sounding as "kh": "architect" (not "arch"), "orchestra", "orchid",
    // and before most consonants: "wachtler", "wechsler", but not "tichner".
    if (germanic_prefix_ || string_at(p - 2, {"ORCHES", "ARCHIT", "ORCHID"}) ||
        string_at(p + 2, {"T", "S"}) ||
        ((p == 0 || string_at(p - 1, {"A", "O", "U", "E"})) &&
         string_at(p + 2, {"L", "R", "N", "M", "B", "H", "F", "V", "W", " "}))) {
      add("K");
    } else if (p == 0) {
      add("X");
    } else if (string_at(0, {"MC"})) {
      add("K");  // "mchugh"
    } else {
      add("X", "K");
    }
    return 2;
  }

  std::ptrdiff_t encode_d() {
    const std::ptrdiff_t p = pos_;
    if (string_at(p, {"DG"})) {
      if (string_at(p + 2, {"I", "E", "Y"})) {  // "edge"
        add("J");
        return 3;
      }
      add("TK");  // "edgar"
      return 2;
    }
    add("T");
    return string_at(p, {"DT", "DD"}) ? 2 : 1;
  }

  std::ptrdiff_t encode_g() {
    const std::ptrdiff_t p = pos_;
    if (at(p + 1) == 'H') return encode_gh();
    if (at(p + 1) == 'N') {
      if (p == 1 && is_vowel(0) && !slavo_germanic_) {
        add("KN", "N");
      } else if (!string_at(p + 2, {"EY"}) && !slavo_germanic_) {
        add("N", "KN");  // but not "cagney"
      } else {
        add("KN");
      }
      return 2;
    }
    if (string_at(p + 1, {"LI"}) && !slavo_germanic_) {  // Italian "tagliaro"
      add("KL", "L");
      return 2;
    }
    // Word-initial "ges-", "gep-", "gel-", "gie-" and the like.
    if (p == 0 && (at(p + 1) == 'Y' || string_at(p + 1, {"ES", "EP", "EB", "EL", "EY", "IB", "IL",
                                                          "IN", "IE", "EI", "ER"}))) {
      add("K", "J");
      return 2;
    }
    // "-ger-", "-gy-", except "danger", "ranger", "manger" and after E, I, "rgy", "ogy".
    if ((string_at(p + 1, {"ER"}) || at(p + 1) == 'Y') &&
        !string_at(0, {"DANGER", "RANGER", "MANGER"}) && !string_at(p - 1, {"E", "I"}) &&
        !string_at(p - 1, {"RGY", "OGY"})) {
      add("K", "J");
      return 2;
    }
    // Soft before E, I, Y, and Italian "-aggi-", "-oggi-" ("biaggi").
    if (string_at(p + 1, {"E", "I", "Y"}) || string_at(p - 1, {"AGGI", "OGGI"})) {
      if (germanic_prefix_ || string_at(p + 1, {"ET"})) {
        add("K");
      } else if (string_at(p + 1, {"IER "})) {
        add("J");  // French ending
      } else {
        add("J", "K");
      }
      return 2;
    }
    add("K");
    return single_or_double('G');
  }

  std::ptrdiff_t encode_gh() {
    const std::ptrdiff_t p = pos_;
    if (p > 0 && !is_vowel(p - 1)) {
      add("K");
      return 2;
    }
    if (p == 0) {
      add(at(p + 2) == 'I' ? "J" : "K");  // "ghislane", "ghiradelli"
      return 2;
    }
    // Silent after B, H or D a little earlier: "hugh", "bough", "broughton".
    if (string_at(p - 2, {"B", "H", "D"}) || string_at(p - 3, {"B", "H", "D"}) ||
        string_at(p - 4, {"B", "H"})) {
      return 2;
    }
    if (p > 2 && at(p - 1) == 'U' && string_at(p - 3, {"C", "G", "L", "R", "T"})) {
      add("F");  // "laugh", "mclaughlin", "cough", "rough", "tough"
    } else if (at(p - 1) != 'I') {
      add("K");
    }
    return 2;
  }

  std::ptrdiff_t encode_j() {
    const std::ptrdiff_t p = pos_;
    // Spanish: "jose", "san jacinto".
    const bool spanish_place = string_at(0, {"SAN "});
    if (spanish_place || string_at(p, {"JOSE"})) {
      if (spanish_place || (p == 0 && at(p + 4) == ' ')) {
        add("H");
      } else {
        add("J", "H");
      }
      return 1;
    }
    if (p == 0) {
      add("J", "A");  // "jankelowicz" against "yankelovich"
    } else if (is_vowel(p - 1) && !slavo_germanic_ && (at(p + 1) == 'A' || at(p + 1) == 'O')) {
      add("J", "H");  // Spanish "bajador"
    } else if (p == last_) {
      add("J", "");
    } else if (!string_at(p + 1, {"L", "T", "K", "S", "N", "M", "B", "Z"}) &&
               !string_at(p - 1, {"S", "K", "L"})) {
      add("J");
    }
    return single_or_double('J');
  }

  std::ptrdiff_t encode_l() {
    const std::ptrdiff_t p = pos_;
    if (at(p + 1) != 'L') {
      add("L");
      return 1;
    }
    // Spanish "ll": "cabrillo", "gallegos" have no L in the alternate.
    const bool spanish = (p == word_.size() - 3 && string_at(p - 1, {"ILLO", "ILLA", "ALLE"})) ||
                         ((string_at(last_ - 1, {"AS", "OS"}) || string_at(last_, {"A", "O"})) &&
                          string_at(p - 1, {"ALLE"}));
    add("L", spanish ? "" : "L");
    return 2;
  }

  std::ptrdiff_t encode_m() {
    const std::ptrdiff_t p = pos_;
    add("M");
    // Skip a silent B: "dumb", "thumb", "dumber"; or the second M.
    const bool silent_b = string_at(p - 1, {"UMB"}) && (p + 1 == last_ || string_at(p + 2, {"ER"}));
    return (silent_b || at(p + 1) == 'M') ? 2 : 1;
  }

  std::ptrdiff_t encode_p() {
    const std::ptrdiff_t p = pos_;
    if (at(p + 1) == 'H') {
      add("F");
      return 2;
    }
    add("P");
    return string_at(p + 1, {"P", "B"}) ? 2 : 1;  // "campbell", "raspberry"
  }

  std::ptrdiff_t encode_r() {
    const std::ptrdiff_t p = pos_;
    // French final "-ier" as in "rogier", but not "hochmeier".
    if (p == last_ && !slavo_germanic_ && string_at(p - 2, {"IE"}) &&
        !string_at(p - 4, {"ME", "MA"})) {
      add("", "R");
    } else {
      add("R");
    }
    return single_or_double('R');
  }

  std::ptrdiff_t encode_s() {
    const std::ptrdiff_t p = pos_;
    if (string_at(p - 1, {"ISL", "YSL"})) return 1;  // "island", "isle", "carlisle", "carlysle"
    if (p == 0 && string_at(p, {"SUGAR"})) {
      add("X", "S");
      return 1;
    }
    if (string_at(p, {"SH"})) {
      if (string_at(p + 1, {"HEIM", "HOEK", "HOLM", "HOLZ"})) {
        add("S");  // Germanic
      } else {
        add("X");
      }
      return 2;
    }
    if (string_at(p, {"SIO", "SIA"})) {  // Italian and Armenian
      if (slavo_germanic_) {
        add("S");
      } else {
        add("S", "X");
      }
      return 3;
    }
    // German and anglicised names ("smith" against "schmidt", "snider" against "schneider"),
    // and Slavic "sz".
    if ((p == 0 && string_at(p + 1, {"M", "N", "L", "W"})) || at(p + 1) == 'Z') {
      add("S", "X");
      return at(p + 1) == 'Z' ? 2 : 1;
    }
    if (string_at(p, {"SC"})) return encode_sc();
    // French final S: "resnais", "artois".
    if (p == last_ && string_at(p - 2, {"AI", "OI"})) {
      add("", "S");
    } else {
      add("S");
    }
    return string_at(p + 1, {"S", "Z"}) ? 2 : 1;
  }

  std::ptrdiff_t encode_sc() {
    const std::ptrdiff_t p = pos_;
    if (at(p + 2) == 'H') {
      // Dutch "school", "schooner"; "schermerhorn", "schenker" also read as "sh".
      if (string_at(p + 3, {"OO", "ER", "EN", "UY", "ED", "EM"})) {
        if (string_at(p + 3, {"ER", "EN"})) {
          add("X", "SK");
        } else {
          add("SK");
        }
      } else if (p == 0 && !is_vowel(3) && at(3) != 'W') {
        add("X", "S");
      } else {
        add("X");
      }
      return 3;
    }
    if (string_at(p + 2, {"I", "E", "Y"})) {
      add("S");
    } else {
      add("SK");
    }
    return 3;
  }

  std::ptrdiff_t encode_t() {
    const std::ptrdiff_t p = pos_;
    if (string_at(p, {"TION", "TIA", "TCH"})) {
      add("X");
      return 3;
    }
    if (string_at(p, {"TH", "TTH"})) {
      // "thomas", "thames" and Germanic names keep a plain T.
      if (string_at(p + 2, {"OM", "AM"}) || germanic_prefix_) {
        add("T");
      } else {
        add("0", "T");
      }
      return 2;
    }
    add("T");
    return string_at(p + 1, {"T", "D"}) ? 2 : 1;
  }

  std::ptrdiff_t encode_w() {
    const std::ptrdiff_t p = pos_;
    if (string_at(p, {"WR"})) {
      add("R");
      return 2;
    }
    if (p == 0) {
      if (is_vowel(p + 1)) {
        add("A", "F");  // "wasserman" against "vasserman"
      } else if (at(p + 1) == 'H') {
        add("A");  // "womo" against "uomo"
      }
    }
    // "arnow" against "arnoff", Polish "-ewski", and Germanic names.
    if ((p == last_ && is_vowel(p - 1)) ||
        string_at(p - 1, {"EWSKI", "EWSKY", "OWSKI", "OWSKY"}) || string_at(0, {"SCH"})) {
      add("", "F");
      return 1;
    }
    if (string_at(p, {"WICZ", "WITZ"})) {  // Polish "filipowicz"
      add("TS", "FX");
      return 4;
    }
    return 1;
  }

  std::ptrdiff_t encode_x() {
    const std::ptrdiff_t p = pos_;
    // Silent in French endings: "breaux", "beaux", "giroux".
    const bool french_final =
        p == last_ && (string_at(p - 3, {"IAU", "EAU"}) || string_at(p - 2, {"AU", "OU"}));
    if (!french_final) add("KS");
    return string_at(p + 1, {"C", "X"}) ? 2 : 1;
  }

  std::ptrdiff_t encode_z() {
    const std::ptrdiff_t p = pos_;
    if (at(p + 1) == 'H') {  // Chinese pinyin "zhao"
      add("J");
      return 2;
    }
    if (string_at(p + 1, {"ZO", "ZI", "ZA"}) || (slavo_germanic_ && p > 0 && at(p - 1) != 'T')) {
      add("S", "TS");
    } else {
      add("S");
    }
    return single_or_double('Z');
  }

  Characters word_;
  std::ptrdiff_t last_;
  std::size_t max_length_;
  bool slavo_germanic_;
  bool germanic_prefix_;  // starts "van ", "von " or "sch"
  std::ptrdiff_t pos_ = 0;
  std::string primary_;
  std::string alternate_;
};

}  // namespace

MetaphoneCodes double_metaphone(std::string_view word, std::size_t max_length) {
  return Encoder(word, max_length).encode();
}

}  // namespace quillon
