// The formed document in two levels for rich output: lines grouped into blocks (list items,
// headings, code lines, dividers, plain lines), and inside a block, stretches of words with equal
// inline style. Markdown is rendered here; the rich-text block renderer builds on the same blocks.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "fold/doc_view.h"
#include "syntax/types.h"

namespace quillon {

// What a block is. Decided per run in the order Divider, Heading, Code, Item, Paragraph, so a
// heading or a code line inside a list is a heading or a code line, not an item.
struct LineKind {
  struct Paragraph {
    bool operator==(const Paragraph&) const = default;
  };
  struct Item {
    BlockKind list;  // List, Numbered or Check: the run's innermost list mark
    bool operator==(const Item&) const = default;
  };
  struct Heading {
    std::uint8_t level = 1;  // clamped to 1..3
    bool operator==(const Heading&) const = default;
  };
  struct Code {
    bool operator==(const Code&) const = default;
  };
  struct Divider {
    bool operator==(const Divider&) const = default;
  };

  std::variant<Paragraph, Item, Heading, Code, Divider> value;
  bool operator==(const LineKind&) const = default;
};

LineKind line_kind(const DocRun& run);

// One block of the document. `runs` point into the run list given to build_runs, which must outlive
// the blocks.
struct RunBlock {
  std::vector<const DocRun*> runs;  // never empty, in document order
  LineKind kind;                    // of the first run
  std::uint32_t number = 0;         // item number for Item blocks, else 0
  bool para_break = false;          // a paragraph boundary lies before this block
  bool quoted = false;              // the first run is quoted
};

// Words of one block with equal bold, italic and strike flags and equal link.
struct StyledSpan {
  std::string text;  // the runs' texts joined by single spaces
  std::optional<std::string> link;
  bool bold = false;
  bool italic = false;
  bool strike = false;

  bool operator==(const StyledSpan&) const = default;
};

// Empty for no runs.
std::vector<RunBlock> build_runs(const std::vector<DocRun>& runs);
// The blocks would point into a destroyed list.
std::vector<RunBlock> build_runs(std::vector<DocRun>&& runs) = delete;

std::vector<StyledSpan> styled_spans(std::span<const DocRun* const> runs);

// Nothing in the text is escaped: asterisks, brackets or hash signs that were dictated as words are
// written as they are. Empty for no runs.
std::string render_markdown(const std::vector<DocRun>& runs);

}  // namespace quillon
