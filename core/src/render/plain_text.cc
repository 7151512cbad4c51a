#include "render/plain_text.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "render/run_traits.h"

namespace quillon {

namespace {

constexpr const char* kOpenQuote = "\u201C";
constexpr const char* kCloseQuote = "\u201D";
constexpr const char* kDividerText = "\u2014\u2014\u2014";

}  // namespace

std::vector<TextPiece> render_pieces(const std::vector<DocRun>& runs) {
  std::vector<TextPiece> pieces;
  pieces.reserve(runs.size() + 1);
  std::uint32_t item_number = 0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const DocRun& run = runs[i];
    const DocRun* previous = i > 0 ? &runs[i - 1] : nullptr;
    const bool quoted = run_is_quoted(run);
    const bool previous_quoted = previous != nullptr && run_is_quoted(*previous);
    const std::optional<BlockKind> list = run_list_kind(run);
    const std::optional<BlockKind> previous_list =
        previous != nullptr ? run_list_kind(*previous) : std::nullopt;
    const bool same_list_as_previous = list && previous_list == list;

    TextPiece piece{run.provenance, {}, {}};
    if (previous_quoted && !quoted) piece.prefix += kCloseQuote;

    bool paragraph_boundary = false;
    if (previous != nullptr) {
      if (previous->paragraph != run.paragraph || run_block_shape(*previous) != run_block_shape(run)) {
        paragraph_boundary = true;
        piece.prefix += "\n\n";
      } else if (previous->line != run.line) {
        piece.prefix += "\n";
      } else if (list) {
        // A list item is one utterance: the next utterance on the same line is the next item.
        piece.prefix += same_list_as_previous && previous->utterance_id == run.utterance_id ? " " : "\n";
      } else {
        piece.prefix += " ";
      }
    }

    if (list) {
      const bool continues_item = same_list_as_previous && previous->utterance_id == run.utterance_id &&
                                  previous->line == run.line && !paragraph_boundary;
      if (!continues_item) {
        // A blank line ends a list in plain text, so the next item starts again at 1.
        item_number = same_list_as_previous && !paragraph_boundary ? item_number + 1 : 1;
        piece.prefix += list->kind == BlockKind::Numbered ? std::to_string(item_number) + ". " : "- ";
      }
    }

    if (quoted && !previous_quoted) piece.prefix += kOpenQuote;

    piece.text = run_has_mark(run, BlockKind::Divider) ? kDividerText : run.text;
    if (run.link) {
      // Plain text cannot hold a link, so the address is written out once after the last run of a
      // stretch that shares it.
      const bool next_shares_link = i + 1 < runs.size() && runs[i + 1].link == run.link;
      if (!next_shares_link) piece.text += " (" + *run.link + ")";
    }
    pieces.push_back(std::move(piece));
  }
  if (!runs.empty() && run_is_quoted(runs.back())) {
    pieces.push_back(TextPiece{runs.back().provenance, kCloseQuote, {}});
  }
  return pieces;
}

std::string render_plain_text(const std::vector<DocRun>& runs) {
  std::string text;
  for (const TextPiece& piece : render_pieces(runs)) {
    text += piece.prefix;
    text += piece.text;
  }
  return text;
}

}  // namespace quillon
