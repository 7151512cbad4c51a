// The text side of the lens: a selection cut into its lines and the white space around them, and the
// replacement that puts every line the user left alone back exactly as it stood in the selection, with
// the original spacing between lines. Pure; any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pill_state/pill_state.h"

namespace quillon {

// Longest selection the lens takes, in characters (Unicode scalar values).
inline constexpr std::size_t kLensMaxChars = 24000;

// A selection as the lens imported it. White space is Unicode White_Space throughout.
struct LensOriginal {
  std::string raw;      // as read, line breaks normalised, untrimmed
  std::string leading;  // white space before the first non-white character
  // The trimmed selection cut at each line feed; no line is empty or begins or ends with white space.
  std::vector<std::string> lines;
  // One per gap between two lines: everything white from the end of one line to the start of the next
  // (the line feed, blank lines, trailing spaces, the next line's indentation).
  std::vector<std::string> separators;
  std::string trailing;                 // white space after the last non-white character
  std::vector<std::string> normalized;  // each line's words joined by single spaces
  std::string read_strategy;
  friend bool operator==(const LensOriginal&, const LensOriginal&) = default;
};

// CR LF and a lone CR become LF.
std::string normalize_line_breaks(std::string_view text);

// The words of `text`: slices split at runs of white space, none empty.
std::vector<std::string_view> collect_words(std::string_view text);

// The selection `read` cut into lines; none when it holds nothing but white space.
std::optional<LensOriginal> lens_original_of(const LensRead& read);

// The normalised lines joined by a blank line: what the pill's engine holds after the import.
std::string lens_original_formed(const LensOriginal& original);

// How many words the import fed to the engine.
std::size_t lens_word_count(const LensOriginal& original);

// The text to write over the selection for `paragraphs` of the pill's formed text: a paragraph equal to
// an unused line's normalised form (the same position first, else the first such line) takes that line
// as it stood; any other paragraph goes in as formed. Separators stay by position, the last one reused
// beyond their end ("\n\n" when the selection was a single line), inside `leading` and `trailing`.
std::string lens_restore_original_lines(const LensOriginal& original, const std::vector<std::string>& paragraphs);

}  // namespace quillon
