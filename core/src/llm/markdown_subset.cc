/*
 * Turns a reply written in a small part of Markdown into a flat list of styled parts, or into the
 * reason why it is refused. validate_structured_reply walks the lines and keeps the fence state,
 * the kind of the previous line and whether a blank line came between; these decide if a part
 * starts a paragraph or a line. Outside fences, a content line loses its block markers, and an
 * InlineScanner splits what is left into segments by mark and link. Parts go in through
 * push_structured_part, which enforces the limit on their number.
 */
#include "llm/markdown_subset.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cstdint>

#include "model/words.h"
#include "util/utf8.h"

namespace quillon {
namespace {

// The largest size_t, so it compares greater than any real position; the white space test in
// link_end relies on that when no space is left.
constexpr std::size_t kSubsetNoPos = static_cast<std::size_t>(-1);

bool subset_is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)) != 0; }

bool subset_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The inline scanner over one text of code points. The look-ahead the marks need (is there a later
// "**", "~~" or "*") comes from the last place of each, found once; the next "]", ")" and white space
// are found by cursors that only move forward, since each search starts no earlier than the one
// before. So a line full of unmatched openers is still read in one pass, without tables. The scan
// stops once it holds more than `limit` segments, when the caller cannot take them all anyway.
class InlineScanner {
 public:
  // The scanner keeps a reference to the text, which must outlive it. A star inside "**" also
  // counts for last_star_, and in "***" the last pair starts at the second star.
  explicit InlineScanner(const std::u32string& c, std::size_t limit = static_cast<std::size_t>(-1))
      : c_(c), limit_(limit) {
    const std::size_t n = c.size();
    for (std::size_t i = 0; i < n; ++i) {
      if (c[i] != U'*' && c[i] != U'~') continue;
      if (c[i] == U'*') last_star_ = i;
      if (i + 1 < n && c[i + 1] == c[i]) (c[i] == U'*' ? last_double_star_ : last_double_tilde_) = i;
    }
  }

  std::vector<InlineSegment> run() {
    const std::size_t n = c_.size();
    std::size_t j = 0;
    while (j < n && segments_.size() <= limit_) {
      const char32_t ch = c_[j];
      // A pair is tested before the single star, or "**" would be read as two italic marks.
      if ((ch == U'*' || ch == U'~') && j + 1 < n && c_[j + 1] == ch) {
        bool& mark = ch == U'*' ? bold_ : strike_;
        const std::size_t last_pair = ch == U'*' ? last_double_star_ : last_double_tilde_;
        if (mark && j > 0 && !subset_is_space(c_[j - 1])) {
          // The flush comes before the mark changes because flush stamps the collected text with
          // the marks then in force. In "**a** b" the opener at 0 is accepted as the last pair is
          // at 3, "a" is stored as bold, and " b" is left for the plain tail.
          flush();
          mark = false;
          j += 2;
        } else if (!mark && j + 2 < n && !subset_is_space(c_[j + 2]) && last_pair != kSubsetNoPos && last_pair >= j + 2) {
          flush();
          mark = true;
          j += 2;
        } else {
          // Just one of the two characters is written, so the second is looked at again together
          // with what follows it.
          append(ch);
          j += 1;
        }
        continue;
      }
      if (ch == U'*') {
        if (italic_ && j > 0 && !subset_is_space(c_[j - 1])) {
          flush();
          italic_ = false;
        } else if (!italic_ && j + 1 < n && !subset_is_space(c_[j + 1]) && last_star_ != kSubsetNoPos &&
                   last_star_ >= j + 1) {
          flush();
          italic_ = true;
        } else {
          append(ch);
        }
        j += 1;
        continue;
      }
      if (ch == U'[') {
        const std::size_t after = link_end(j);
        if (after != kSubsetNoPos) {
          j = after;
          continue;
        }
      }
      append(ch);
      j += 1;
    }
    // Openers whose closer did not come are written back as text. "**a **" opens bold because a
    // later pair exists, but that pair follows a space and cannot close, so the tail becomes "**"
    // plus "a **" and the text is unchanged.
    std::string tail;
    if (strike_) tail += "~~";
    if (italic_) tail += "*";
    if (bold_) tail += "**";
    tail += pending_;
    if (!tail.empty()) segments_.push_back(InlineSegment{std::move(tail), std::nullopt, false, false, false});
    return std::move(segments_);
  }

 private:
  void append(char32_t ch) { append_utf8(pending_, ch); }

  void flush() {
    if (pending_.empty()) return;
    segments_.push_back(InlineSegment{std::move(pending_), std::nullopt, bold_, italic_, strike_});
    pending_.clear();
  }

  // When the "[" at `open` starts a link: the link's segments are added and the position after its
  // ")" is returned; else kSubsetNoPos.
  std::size_t link_end(std::size_t open) {
    const std::size_t close = close_bracket_.seek(c_, open + 1, [](char32_t ch) { return ch == U']'; });
    if (close == kSubsetNoPos || close + 1 >= c_.size() || c_[close + 1] != U'(') return kSubsetNoPos;
    const std::size_t url_begin = close + 2;
    const std::size_t url_end = close_paren_.seek(c_, url_begin, [](char32_t ch) { return ch == U')'; });
    if (url_end == kSubsetNoPos || url_end == url_begin) return kSubsetNoPos;
    if (space_.seek(c_, url_begin, subset_is_space) < url_end) return kSubsetNoPos;
    // Nothing is flushed until the link is certain, so a "[" that starts none can still be
    // appended as ordinary text.
    flush();
    std::u32string label;
    label.reserve(close - open - 1);
    for (std::size_t i = open + 1; i < close; ++i) {
      // Dropping each "[" means the scan of the label finds no link inside it, so the recursion
      // ends after one level. "[a [b](u)" gives the label "a b" with the link "u".
      if (c_[i] != U'[') label.push_back(c_[i]);
    }
    const std::string url = encode_utf8(std::u32string_view(c_).substr(url_begin, url_end - url_begin));
    for (InlineSegment& inner : InlineScanner(label).run()) {
      inner.link = url;
      inner.bold = inner.bold || bold_;
      inner.italic = inner.italic || italic_;
      inner.strike = inner.strike || strike_;
      segments_.push_back(std::move(inner));
    }
    return url_end + 1;
  }

  const std::u32string& c_;
  // A forward cursor: the first place at or after `from` whose character `is_match` accepts, or
  // kSubsetNoPos. Each call's `from` is no smaller than the previous call's.
  struct Cursor {
    std::size_t at = 0;
    bool placed = false;
    template <typename Match>
    std::size_t seek(const std::u32string& c, std::size_t from, Match is_match) {
      // placed tells a cursor that has not searched yet from one resting at 0. Once the end is
      // reached, at stays there and later calls return without a search.
      if (!placed || at < from) {
        placed = true;
        at = from;
        while (at < c.size() && !is_match(c[at])) ++at;
      }
      return at < c.size() ? at : kSubsetNoPos;
    }
  };

  std::size_t limit_;
  Cursor close_bracket_, close_paren_, space_;
  std::size_t last_double_star_ = kSubsetNoPos, last_double_tilde_ = kSubsetNoPos, last_star_ = kSubsetNoPos;
  bool bold_ = false, italic_ = false, strike_ = false;
  std::string pending_;
  std::vector<InlineSegment> segments_;
};

// What the line before was, as far as paragraph flags need it. ClosedBlock stands for a heading, a
// divider or a finished fence, after which the next content line starts a new paragraph.
enum class LineKind : std::uint8_t { None, Text, ListItem, QuoteText, Code, ClosedBlock };

std::string_view trim_leading_space(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  return trimmed.empty() ? trimmed : text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// The reason a content line breaks the subset, or none.
std::optional<std::string> forbidden_in_line(std::string_view t) {
  std::size_t hashes = 0;
  while (hashes < t.size() && t[hashes] == '#') ++hashes;
  if (hashes >= 4 && hashes < t.size() && t[hashes] == ' ') return std::string("heading deeper than level 3");
  if (t.find("![") != std::string_view::npos) return std::string("images are out of contract");
  if (!t.empty() && t[0] == '|' && std::count(t.begin(), t.end(), '|') >= 2) {
    return std::string("tables are out of contract");
  }
  for (std::size_t i = t.find('<'); i != std::string_view::npos; i = t.find('<', i + 1)) {
    if (i + 1 < t.size()) {
      const char next = t[i + 1];
      // Only a "<" followed by a letter, "/" or "!" counts as HTML, so "a < b" and "<3" are let
      // through.
      if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '/' || next == '!') {
        return std::string("HTML is out of contract");
      }
    }
  }
  return std::nullopt;
}

struct LineBlock {
  std::optional<BlockKind> kind;
  std::string_view text;
};

LineBlock line_block(std::string_view rest) {
  std::size_t hashes = 0;
  while (hashes < rest.size() && rest[hashes] == '#') ++hashes;
  if (hashes >= 1 && hashes <= 3 && hashes < rest.size() && rest[hashes] == ' ') {
    return {BlockKind::heading(static_cast<std::uint8_t>(hashes)), trim_leading_space(rest.substr(hashes + 1))};
  }
  if (rest.size() >= 3 && rest.find_first_not_of('-') == std::string_view::npos) {
    return {BlockKind(BlockKind::Divider), {}};
  }
  // Tested before the plain list, since "- [ ] " also starts with "- ". Ticked and unticked boxes
  // give the same Check block.
  if (rest.size() >= 6 && (rest.substr(0, 6) == "- [ ] " || rest.substr(0, 6) == "- [x] " ||
                           rest.substr(0, 6) == "- [X] ")) {
    return {BlockKind(BlockKind::Check), rest.substr(6)};
  }
  if (rest.substr(0, 2) == "- " || rest.substr(0, 2) == "* ") return {BlockKind(BlockKind::List), rest.substr(2)};
  std::size_t digits = 0;
  while (digits < rest.size() && digits < 5 && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
  // "12. milk" has two digits and the text "milk"; a number of five digits or more stays ordinary
  // text.
  if (digits >= 1 && digits <= 4 && rest.substr(digits, 2) == ". ") {
    return {BlockKind(BlockKind::Numbered), rest.substr(digits + 2)};
  }
  return {std::nullopt, rest};
}

// Paragraph flags of an item-like line (list item or quote) given the line before it.
void item_flags(LineKind prev, LineKind same, bool blank_seen, RichPart& part) {
  if (prev == LineKind::None) return;
  // With "- a" followed by "- b" the second gets new_line; a blank line between them, or a line of
  // another kind before, makes it new_para.
  if (blank_seen || prev == LineKind::ClosedBlock) {
    part.new_para = true;
  } else if (prev == same) {
    part.new_line = true;
  } else {
    part.new_para = true;
  }
}

}  // namespace

std::vector<InlineSegment> parse_inline_marks(std::string_view text) {
  const std::u32string code_points = to_code_points(text);
  return InlineScanner(code_points).run();
}

Status push_structured_part(std::vector<RichPart>& parts, RichPart part) {
  // Checked before the push, so the list stays within the maximum and the subtraction in
  // validate_structured_reply cannot wrap.
  if (parts.size() >= kStructuredPartsMax) return make_error(std::string("too many structured parts"));
  parts.push_back(std::move(part));
  return ok_status();
}

Result<std::vector<RichPart>> validate_structured_reply(std::string_view reply) {
  if (reply.size() > kStructuredReplyMaxBytes) return make_error(std::string("output too large"));
  std::vector<RichPart> parts;
  bool in_fence = false;
  bool blank_seen = false;
  LineKind prev = LineKind::None;
  std::size_t start = 0;
  while (start < reply.size()) {
    std::size_t end = reply.find('\n', start);
    const std::size_t next = end == std::string_view::npos ? reply.size() : end + 1;
    if (end == std::string_view::npos) end = reply.size();
    std::string_view line = reply.substr(start, end - start);
    start = next;
    if (end < reply.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::string_view t = trim_white_space(line);
    // r keeps the indentation, which matters in code, and loses only the trailing white space; t
    // has lost both.
    const std::string_view r =
        t.empty() ? std::string_view() : line.substr(0, static_cast<std::size_t>(t.data() - line.data()) + t.size());

    if (t.size() >= 3 && t.substr(0, 3) == "```") {
      if (!in_fence) {
        const std::string_view tag = trim_white_space(t.substr(t.find_first_not_of('`') == std::string_view::npos
                                                                   ? t.size()
                                                                   : t.find_first_not_of('`')));
        if (!std::all_of(tag.begin(), tag.end(), subset_ascii_alnum)) {
          return make_error(std::string("fence language tag out of contract"));
        }
        in_fence = true;
      } else {
        in_fence = false;
        // Keeps a second fence right after this one from being joined to it: its first line sees
        // ClosedBlock instead of Code.
        prev = LineKind::ClosedBlock;
      }
      blank_seen = false;
      continue;
    }
    if (in_fence) {
      RichPart part{std::string(r), {BlockKind(BlockKind::Code)}, std::nullopt, prev != LineKind::Code,
                    prev == LineKind::Code};
      QUILLON_TRY(push_structured_part(parts, std::move(part)));
      prev = LineKind::Code;
      continue;
    }
    if (t.empty()) {
      blank_seen = true;
      continue;
    }
    // Reached only outside a fence, so code may contain what is refused here.
    if (std::optional<std::string> reason = forbidden_in_line(t)) return make_error(std::move(*reason));

    std::vector<BlockKind> blocks;
    std::string_view rest = t;
    // Trimming has turned "> " into ">", so the bare mark needs its own test.
    if (t == ">") {
      blocks.emplace_back(BlockKind::Quote);
      rest = {};
    } else if (t.substr(0, 2) == "> ") {
      blocks.emplace_back(BlockKind::Quote);
      rest = trim_leading_space(t.substr(2));
    }
    const bool quoted = !blocks.empty();
    const LineBlock block = line_block(rest);
    if (block.kind) blocks.push_back(*block.kind);

    RichPart first;
    const BlockKind::Kind kind = block.kind ? block.kind->kind : BlockKind::Quote;
    if (block.kind && (kind == BlockKind::Heading || kind == BlockKind::Divider)) {
      first.new_para = prev != LineKind::None;
      prev = LineKind::ClosedBlock;
    } else if (block.kind) {
      item_flags(prev, LineKind::ListItem, blank_seen, first);
      prev = LineKind::ListItem;
    } else if (quoted) {
      item_flags(prev, LineKind::QuoteText, blank_seen, first);
      prev = LineKind::QuoteText;
    } else {
      // A text line straight after another gets neither flag, and so continues that paragraph;
      // "a", a blank line and "b" give "b" new_para.
      first.new_para = !(prev == LineKind::None || (prev == LineKind::Text && !blank_seen));
      prev = LineKind::Text;
    }
    blank_seen = false;

    if (block.kind && kind == BlockKind::Divider) {
      first.blocks = std::move(blocks);
      QUILLON_TRY(push_structured_part(parts, std::move(first)));
      continue;
    }
    // More segments than parts left fail at the push below; the scan need not go further.
    const std::u32string code_points = to_code_points(block.text);
    std::vector<InlineSegment> segments = InlineScanner(code_points, kStructuredPartsMax - parts.size()).run();
    if (segments.empty()) {
      // A marker without text, such as a lone ">", still gives one part so that its block is kept.
      if (!blocks.empty()) {
        first.blocks = std::move(blocks);
        QUILLON_TRY(push_structured_part(parts, std::move(first)));
      }
      continue;
    }
    bool is_first = true;
    for (InlineSegment& segment : segments) {
      RichPart part;
      // The paragraph flags belong to the line, so just its first segment carries them.
      if (is_first) part = first;
      is_first = false;
      part.text = std::move(segment.text);
      part.link = std::move(segment.link);
      part.blocks = blocks;
      if (segment.bold) part.blocks.emplace_back(BlockKind::Bold);
      if (segment.italic) part.blocks.emplace_back(BlockKind::Italic);
      if (segment.strike) part.blocks.emplace_back(BlockKind::Strike);
      QUILLON_TRY(push_structured_part(parts, std::move(part)));
    }
  }
  if (in_fence) return make_error(std::string("unclosed code fence"));
  // A divider counts as content though it has no text; a lone ">" does not, and neither does a
  // fence of blank lines or an empty reply.
  const bool has_content = std::any_of(parts.begin(), parts.end(), [](const RichPart& part) {
    return !trim_white_space(part.text).empty() ||
           std::any_of(part.blocks.begin(), part.blocks.end(),
                       [](const BlockKind& b) { return b.kind == BlockKind::Divider; });
  });
  if (!has_content) return make_error(std::string("empty structured output"));
  return parts;
}

}  // namespace quillon
