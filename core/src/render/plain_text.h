// The plain text of the formed document: the text dictation inserts, the pill shows and plan
// previews compare. It is built as one piece per run so that the main window can publish the
// document piece by piece and still map every character back to the token or event it came from.
#pragma once

#include <string>
#include <vector>

#include "fold/doc_view.h"

namespace quillon {

struct TextPiece {
  Provenance provenance;  // the run's
  // Before the run: closing quotation mark, separator, list marker, opening quotation mark (each
  // optional, in that order).
  std::string prefix;
  std::string text;  // the run's text ("———" for a divider), with its link appended where shown

  bool operator==(const TextPiece&) const = default;
};

// One piece per run, plus a closing-quote piece when the last run is quoted.
std::vector<TextPiece> render_pieces(const std::vector<DocRun>& runs);

// The pieces' prefixes and texts joined with nothing in between.
std::string render_plain_text(const std::vector<DocRun>& runs);

}  // namespace quillon
