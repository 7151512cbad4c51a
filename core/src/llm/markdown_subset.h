// The Markdown subset a rewrite reply may use, checked and turned into rich parts: headings to level
// 3, bullets, numbered and checklist items, one quote level, code fences, dividers, and inline bold,
// italic, strike-through and links. Anything else the subset forbids refuses the whole reply with a
// short reason, which the caller repeats to the model in its second attempt. Pure functions.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "events/payloads.h"
#include "util/result.h"

namespace quillon {

// The largest reply examined, in bytes, and the most parts one reply may give.
inline constexpr std::size_t kStructuredReplyMaxBytes = 65536;
inline constexpr std::size_t kStructuredPartsMax = 512;

// One piece of a line's text with the same marks throughout.
struct InlineSegment {
  std::string text;
  std::optional<std::string> link;
  bool bold = false;
  bool italic = false;
  bool strike = false;

  bool operator==(const InlineSegment&) const = default;
};

// The reply as rich parts (at most 512), or the first reason it breaks the subset: "output too large",
// "fence language tag out of contract", "heading deeper than level 3", "images are out of contract",
// "tables are out of contract", "HTML is out of contract", "too many structured parts", "unclosed code
// fence", "empty structured output".
Result<std::vector<RichPart>> validate_structured_reply(std::string_view reply);

// Splits a line's text at its inline marks (**bold**, *italic*, ~~strike~~, [text](url)). A mark that
// never closes stays as text; never fails. One pass over the text.
std::vector<InlineSegment> parse_inline_marks(std::string_view text);

// Adds `part`, or fails with "too many structured parts" when `parts` already holds 512.
Status push_structured_part(std::vector<RichPart>& parts, RichPart part);

}  // namespace quillon
