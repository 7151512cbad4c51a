// The formed document as the main window receives it (event "doc" and command get_doc), and the
// memory of the last publication that decides between sending the whole document and only its new tail.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fold/doc_view.h"
#include "model/token.h"
#include "render/plain_text.h"
#include "util/result.h"

namespace quillon {

struct DocMarker {
  std::string name;
  std::uint64_t at_tok = 0;
  bool operator==(const DocMarker&) const = default;
};

struct DocVariable {
  std::string name;
  std::string kind;  // "point", "region", "value" or "derived"
  std::optional<std::uint64_t> at_tok;
  std::optional<std::uint64_t> end_tok;
  std::string preview;
  bool operator==(const DocVariable&) const = default;
};

struct DocState {
  std::vector<TextPiece> pieces;  // in mode "append" only those from index `from` on
  std::string raw;                // in mode "append" only the bytes after the last published length
  std::vector<DocMarker> markers;
  std::vector<DocVariable> variables;
  std::string session_id;
  std::string mode = "full";  // "full" or "append"
  std::uint64_t from = 0;
  std::uint64_t words = 0;
  bool listening = false;
};

// What the last publication sent, whole (not only its tail).
struct LastDoc {
  std::string session_id;
  std::vector<TextPiece> pieces;
  std::uint64_t raw_len = 0;
};

// The view's variables (markers included, as points) in name order, then stably sorted by position:
// those with a token position first, ascending; the others after them.
std::vector<DocVariable> list_session_variables(const DocView& view);

// The whole document of `view` in mode "full".
DocState full_doc_state(const DocView& view, const std::vector<Token>& tokens, const std::string& session_id,
                        bool listening);

// Turns a full state into an "append" state when it only extends `last` (same session, the old pieces
// unchanged at the front, the raw text not shorter, and something grew), then records it in `last`.
void choose_publication_mode(DocState& state, LastDoc& last);

// The compact JSON object sent as event "doc".
Result<std::string> write_doc_state_json(const DocState& state);

}  // namespace quillon
