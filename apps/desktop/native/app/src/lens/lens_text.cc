/*
 * Cuts a selection into trimmed lines and the white space between them, and later rebuilds it
 * around edited paragraphs. lens_original_of keeps each line twice: as the exact slice, which is
 * written back when the line is untouched, and with its words joined by single spaces, which is
 * what paragraphs are compared with. Only line feeds cut, so text with carriage returns has to
 * pass normalize_line_breaks first. The functions share no state.
 */
#include "lens/lens_text.h"

#include <algorithm>

#include "model/words.h"

namespace quillon {
namespace {

// The white-space run `text` begins with (`text` holds at least one other character, or none at all).
std::string_view white_prefix(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  // An all-white text is its own prefix. Otherwise the trimmed view points into `text`, so the
  // distance between the two data pointers is the prefix length in bytes.
  if (trimmed.empty()) return text;
  return text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()));
}

std::string joined_words(std::string_view line) {
  std::string out;
  for (const std::string_view word : collect_words(line)) {
    if (!out.empty()) out += ' ';
    out += word;
  }
  return out;
}

}  // namespace

std::string normalize_line_breaks(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out += text[i];
      continue;
    }
    out += '\n';
    // Skipping the LF makes a CR LF pair one line feed; "\r\r" has no LF to skip and gives two.
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

std::vector<std::string_view> collect_words(std::string_view text) { return split_words(text); }

std::optional<LensOriginal> lens_original_of(const LensRead& read) {
  const std::string_view raw = read.text;
  const std::string_view body = trim_white_space(raw);
  // Past this point the body has at least one character, so every result has at least one line.
  if (body.empty()) return std::nullopt;
  LensOriginal original;
  original.raw = read.text;
  original.read_strategy = read.strategy;
  const auto body_start = static_cast<std::size_t>(body.data() - raw.data());
  original.leading = std::string(raw.substr(0, body_start));
  original.trailing = std::string(raw.substr(body_start + body.size()));

  // `rest` begins with a non-white character on every turn: the body does, and so does what follows a
  // separator.
  std::string_view rest = body;
  while (!rest.empty()) {
    const std::size_t feed = rest.find('\n');
    if (feed == std::string_view::npos) {
      original.lines.emplace_back(rest);
      break;
    }
    // White space before the feed is trimmed off the line but not lost: `after` starts at the
    // trimmed end, so the separator picks it up. "x \n \n y" gives the line "x", the separator "
    // \n \n " and the rest "y".
    const std::string_view line = trim_white_space(rest.substr(0, feed));
    original.lines.emplace_back(line);
    const std::string_view after = rest.substr(line.size());
    // The body ends in a non-white character, so another line follows each separator, and there is
    // one separator fewer than lines.
    const std::string_view separator = white_prefix(after);
    original.separators.emplace_back(separator);
    rest = after.substr(separator.size());
  }
  for (const std::string& line : original.lines) original.normalized.push_back(joined_words(line));
  return original;
}

std::string lens_original_formed(const LensOriginal& original) {
  std::string out;
  for (const std::string& line : original.normalized) {
    if (!out.empty()) out += "\n\n";
    out += line;
  }
  return out;
}

std::size_t lens_word_count(const LensOriginal& original) {
  std::size_t words = 0;
  for (const std::string& line : original.normalized) words += collect_words(line).size();
  return words;
}

std::string lens_restore_original_lines(const LensOriginal& original, const std::vector<std::string>& paragraphs) {
  const std::size_t m = original.normalized.size();
  std::vector<bool> used(m, false);
  std::string out;
  out.reserve(original.raw.size());
  out += original.leading;
  for (std::size_t i = 0; i < paragraphs.size(); ++i) {
    const std::string& paragraph = paragraphs[i];
    std::optional<std::size_t> match;
    // The paragraph's own position goes first, so that of two equal lines an unmoved one gets back
    // its own spacing. The scan finds moved lines, and `used` keeps one line from filling two
    // paragraphs.
    if (i < m && !used[i] && original.normalized[i] == paragraph) {
      match = i;
    } else {
      for (std::size_t j = 0; j < m; ++j) {
        if (!used[j] && original.normalized[j] == paragraph) {
          match = j;
          break;
        }
      }
    }
    // Paragraph i takes gap i - 1, whichever line it matched. With a single separator, paragraph 2
    // gets min(1, 0) = 0 and reuses it. The empty test also keeps size() - 1 from wrapping around.
    if (i > 0) {
      if (original.separators.empty())
        out += "\n\n";
      else
        out += original.separators[std::min(i - 1, original.separators.size() - 1)];
    }
    if (match) {
      used[*match] = true;
      out += original.lines[*match];
    } else {
      out += paragraph;
    }
  }
  out += original.trailing;
  return out;
}

}  // namespace quillon
