#include "render/run_blocks.h"

#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "render/run_traits.h"

namespace quillon {

LineKind line_kind(const DocRun& run) {
  if (run_has_mark(run, BlockKind::Divider)) return {LineKind::Divider{}};
  if (const auto level = run_heading_level(run)) return {LineKind::Heading{*level}};
  if (run_has_mark(run, BlockKind::Code)) return {LineKind::Code{}};
  if (const auto list = run_list_kind(run)) return {LineKind::Item{*list}};
  return {LineKind::Paragraph{}};
}

std::vector<RunBlock> build_runs(const std::vector<DocRun>& runs) {
  std::vector<RunBlock> blocks;
  const DocRun* previous = nullptr;
  for (const DocRun& run : runs) {
    const LineKind kind = line_kind(run);
    const bool quoted = run_is_quoted(run);
    if (previous != nullptr) {
      // Comparing with the previous run is enough: a run joins only when it matches it in every
      // respect that the block records.
      const bool joins = previous->paragraph == run.paragraph && previous->line == run.line &&
                         line_kind(*previous) == kind && run_is_quoted(*previous) == quoted &&
                         (!std::holds_alternative<LineKind::Item>(kind.value) ||
                          previous->utterance_id == run.utterance_id);
      if (joins) {
        blocks.back().runs.push_back(&run);
        previous = &run;
        continue;
      }
    }
    RunBlock block{{&run}, kind, 0, false, quoted};
    if (previous != nullptr) {
      block.para_break =
          previous->paragraph != run.paragraph || run_block_shape(*previous) != run_block_shape(run);
    }
    if (const auto* item = std::get_if<LineKind::Item>(&kind.value)) {
      // Unlike plain text, rich output keeps counting across a blank line between items of one list.
      const RunBlock* last = blocks.empty() ? nullptr : &blocks.back();
      const auto* last_item = last != nullptr ? std::get_if<LineKind::Item>(&last->kind.value) : nullptr;
      block.number = last_item != nullptr && last_item->list == item->list ? last->number + 1 : 1;
    }
    blocks.push_back(std::move(block));
    previous = &run;
  }
  return blocks;
}

std::vector<StyledSpan> styled_spans(std::span<const DocRun* const> runs) {
  std::vector<StyledSpan> spans;
  for (const DocRun* run : runs) {
    StyledSpan style{{}, run->link, run_has_mark(*run, BlockKind::Bold), run_has_mark(*run, BlockKind::Italic),
                     run_has_mark(*run, BlockKind::Strike)};
    if (!spans.empty()) {
      StyledSpan& last = spans.back();
      if (last.bold == style.bold && last.italic == style.italic && last.strike == style.strike &&
          last.link == style.link) {
        last.text += ' ';
        last.text += run->text;
        continue;
      }
    }
    style.text = run->text;
    spans.push_back(std::move(style));
  }
  return spans;
}

namespace {

constexpr const char* kFence = "```";

std::string markdown_inline(const RunBlock& block) {
  std::string out;
  for (const StyledSpan& span : styled_spans(block.runs)) {
    if (!out.empty()) out += ' ';
    std::string text = span.text;
    if (span.strike) text = "~~" + text + "~~";
    if (span.italic) text = "*" + text + "*";
    if (span.bold) text = "**" + text + "**";
    if (span.link) text = "[" + text + "](" + *span.link + ")";
    out += text;
  }
  return out;
}

bool is_plain_paragraph(const RunBlock& block) {
  return std::holds_alternative<LineKind::Paragraph>(block.kind.value) && !block.quoted;
}

}  // namespace

std::string render_markdown(const std::vector<DocRun>& runs) {
  std::string out;
  bool fence_open = false;
  const RunBlock* previous = nullptr;
  const std::vector<RunBlock> blocks = build_runs(runs);
  for (const RunBlock& block : blocks) {
    const bool code = std::holds_alternative<LineKind::Code>(block.kind.value);
    if (fence_open && !code) {
      out += '\n';
      out += kFence;
      fence_open = false;
    }
    if (previous != nullptr) {
      // A plain line right after a list item or a quote would be read as a lazy continuation of it,
      // so it needs a blank line; after a plain line of the same paragraph one break keeps them
      // together.
      if (is_plain_paragraph(block)) {
        out += is_plain_paragraph(*previous) && !block.para_break ? "\n" : "\n\n";
      } else {
        out += block.para_break ? "\n\n" : "\n";
      }
    }
    if (code && !fence_open) {
      out += kFence;
      out += '\n';
      fence_open = true;
    }
    // A quote mark inside a fence would become part of the code.
    if (block.quoted && !code) out += "> ";

    std::visit(
        [&](const auto& kind) {
          using K = std::decay_t<decltype(kind)>;
          if constexpr (std::is_same_v<K, LineKind::Divider>) {
            out += "---";
          } else if constexpr (std::is_same_v<K, LineKind::Code>) {
            // Code is shown exactly as dictated: no inline styling inside a fence.
            for (std::size_t i = 0; i < block.runs.size(); ++i) {
              if (i > 0) out += ' ';
              out += block.runs[i]->text;
            }
          } else {
            if constexpr (std::is_same_v<K, LineKind::Item>) {
              if (kind.list.kind == BlockKind::Numbered) {
                out += std::to_string(block.number) + ". ";
              } else if (kind.list.kind == BlockKind::Check) {
                out += "- [ ] ";
              } else {
                out += "- ";
              }
            } else if constexpr (std::is_same_v<K, LineKind::Heading>) {
              out += std::string(kind.level, '#') + " ";
            }
            out += markdown_inline(block);
          }
        },
        block.kind.value);
    previous = &block;
  }
  if (fence_open) {
    out += '\n';
    out += kFence;
  }
  return out;
}

}  // namespace quillon
