// What the renderers read from a single run's marks. Plain text, Markdown and rich text all decide
// block boundaries, quotation and list items from these, so the outputs agree on where a block
// starts.
#pragma once

#include <cstdint>
#include <optional>

#include "fold/doc_view.h"
#include "syntax/types.h"

namespace quillon {

inline bool run_has_mark(const DocRun& run, BlockKind::Kind kind) {
  for (const BlockKind& mark : run.marks) {
    if (mark.kind == kind) return true;
  }
  return false;
}

inline bool run_is_quoted(const DocRun& run) { return run_has_mark(run, BlockKind::Quote); }

// The innermost list mark: a run inside a bullet list nested in a numbered list is a bullet item.
inline std::optional<BlockKind> run_list_kind(const DocRun& run) {
  for (auto it = run.marks.rbegin(); it != run.marks.rend(); ++it) {
    if (it->kind == BlockKind::List || it->kind == BlockKind::Numbered || it->kind == BlockKind::Check) {
      return *it;
    }
  }
  return std::nullopt;
}

// The innermost heading's level, clamped to 1..3: the renderers know three heading sizes, and a
// level-0 mark still means a heading.
inline std::optional<std::uint8_t> run_heading_level(const DocRun& run) {
  for (auto it = run.marks.rbegin(); it != run.marks.rend(); ++it) {
    if (it->kind == BlockKind::Heading) {
      if (it->level < 1) return std::uint8_t{1};
      if (it->level > 3) return std::uint8_t{3};
      return it->level;
    }
  }
  return std::nullopt;
}

// Runs of different shapes never share a paragraph in any rendering: a heading, a code line or a
// divider always stands apart from plain text and from each other.
struct BlockShape {
  std::optional<std::uint8_t> heading_level;
  bool code = false;
  bool divider = false;

  bool operator==(const BlockShape&) const = default;
};

inline BlockShape run_block_shape(const DocRun& run) {
  return {run_heading_level(run), run_has_mark(run, BlockKind::Code), run_has_mark(run, BlockKind::Divider)};
}

}  // namespace quillon
