/*
 * Turns the folded view of a session, with its tokens, into the document sent to the main window,
 * and that document into JSON. full_doc_state builds the whole; choose_publication_mode compares
 * it with the remembered last publication, cuts it to the new tail when it merely grew, and
 * updates the memory; write_doc_state_json writes whichever form results. Only the pieces and the
 * raw text are ever cut: markers, variables and the word count go out complete in both modes.
 */
#include "publishing/doc_state.h"

#include <algorithm>
#include <string_view>
#include <variant>

#include "model/words.h"
#include "records/json_writer.h"
#include "util/overloaded.h"

namespace quillon {
namespace {

// A value's preview shows at most this many words.
constexpr std::size_t kPreviewWords = 9;

// The raw transcript: every token's text, whatever its kind, joined by one space.
std::string collect_piece_texts(const std::vector<Token>& tokens) {
  std::string out;
  for (std::size_t i = 0; i < tokens.size(); ++i) {
    if (i > 0) out += ' ';
    out += tokens[i].text;
  }
  return out;
}

// Joining the words again with one space collapses line breaks and runs of white space. The
// ellipsis needs a tenth word: nine words come back without it, ten give the first nine and the
// ellipsis.
std::string value_preview(std::string_view text) {
  const std::vector<std::string_view> words = split_words(text);
  std::string out;
  for (std::size_t i = 0; i < words.size() && i < kPreviewWords; ++i) {
    if (i > 0) out += ' ';
    out += words[i];
  }
  if (words.size() > kPreviewWords) out += " \u2026";
  return out;
}

DocVariable describe_variable(const std::string& name, const VarEntry& entry) {
  DocVariable variable;
  variable.name = name;
  std::visit(Overloaded{
                 [&](const VarEntry::Point& p) {
                   variable.kind = "point";
                   variable.at_tok = p.at_tok;
                 },
                 [&](const VarEntry::Region& r) {
                   variable.kind = "region";
                   // Closed before any word, it covers nothing: no position at all, since a start
                   // without an end would read as a region still open.
                   if (r.empty) return;
                   variable.at_tok = r.start_tok;
                   if (r.closed) variable.end_tok = r.end_tok;
                 },
                 [&](const VarEntry::Value& v) {
                   variable.kind = "value";
                   variable.preview = value_preview(v.text);
                 },
                 [&](const VarEntry::Derived& d) {
                   variable.kind = "derived";
                   variable.preview = "= " + d.program;
                 },
             },
             entry.value);
  return variable;
}

// True when the new raw text may be cut at `at` without splitting a UTF-8 character.
bool cuts_between_characters(const std::string& raw, std::uint64_t at) {
  // At or past the end there is no byte to test, and no character begins there that a cut could
  // split.
  if (at >= raw.size()) return true;
  const auto byte = static_cast<unsigned char>(raw[at]);
  // Continuation bytes have the form 10xxxxxx. In "é" (C3 A9), A9 & C0 is 80, so a cut before the
  // second byte is refused, while C3 & C0 is C0 and a cut before the first is allowed.
  return (byte & 0xC0) != 0x80;
}

// Whether `state` only extends the publication remembered in `last`.
bool extends_last(const DocState& state, const LastDoc& last) {
  if (state.session_id != last.session_id) return false;
  // Has to come before std::equal, which reads as many pieces from `state` as `last` holds and
  // would otherwise run past the end.
  if (state.pieces.size() < last.pieces.size()) return false;
  if (!std::equal(last.pieces.begin(), last.pieces.end(), state.pieces.begin())) return false;
  if (state.raw.size() < last.raw_len) return false;
  // An unchanged document is not an extension, so publishing it again sends all of it. Growth of
  // the raw text alone is enough, because a token can reach the transcript without adding a piece.
  const bool grew = state.pieces.size() > last.pieces.size() || state.raw.size() > last.raw_len;
  return grew && cuts_between_characters(state.raw, last.raw_len);
}

// One "key":"text" entry of the object being written.
void json_entry_str(JsonWriter& w, std::string_view key, std::string_view text) { w.key(key).string_value(text); }

void write_provenance_json(JsonWriter& w, const Provenance& provenance) {
  w.begin_object();
  w.key(provenance.kind == Provenance::Kind::Event ? "event" : "tok");
  w.begin_object().key("seq").unsigned_value(provenance.seq).end_object();
  w.end_object();
}

void write_doc_pieces_json(JsonWriter& w, const std::vector<TextPiece>& pieces) {
  w.key("pieces").begin_array();
  for (const TextPiece& piece : pieces) {
    w.begin_object();
    json_entry_str(w, "prefix", piece.prefix);
    json_entry_str(w, "text", piece.text);
    w.key("provenance");
    write_provenance_json(w, piece.provenance);
    w.end_object();
  }
  w.end_array();
}

void write_doc_markers_json(JsonWriter& w, const std::vector<DocMarker>& markers) {
  w.key("markers").begin_array();
  for (const DocMarker& marker : markers) {
    w.begin_object();
    json_entry_str(w, "name", marker.name);
    w.key("at_tok").unsigned_value(marker.at_tok);
    w.end_object();
  }
  w.end_array();
}

void write_doc_variables_json(JsonWriter& w, const std::vector<DocVariable>& variables) {
  w.key("variables").begin_array();
  for (const DocVariable& variable : variables) {
    w.begin_object();
    json_entry_str(w, "name", variable.name);
    json_entry_str(w, "kind", variable.kind);
    // An absent position leaves its key out instead of writing null: an open region has only
    // at_tok, a value has neither key.
    if (variable.at_tok) w.key("at_tok").unsigned_value(*variable.at_tok);
    if (variable.end_tok) w.key("end_tok").unsigned_value(*variable.end_tok);
    json_entry_str(w, "preview", variable.preview);
    w.end_object();
  }
  w.end_array();
}

}  // namespace

std::vector<DocVariable> list_session_variables(const DocView& view) {
  std::vector<DocVariable> variables;
  variables.reserve(view.variables.size());
  for (const auto& [name, entry] : view.variables) variables.push_back(describe_variable(name, entry));
  // The sort must be stable: variables at the same position, and those without one, keep the name
  // order in which the view listed them.
  std::stable_sort(variables.begin(), variables.end(), [](const DocVariable& a, const DocVariable& b) {
    // Without a position `a` never goes first, not even before another such entry; the two then
    // count as equal, as a strict weak ordering requires.
    if (!a.at_tok) return false;
    return !b.at_tok || *a.at_tok < *b.at_tok;
  });
  return variables;
}

DocState full_doc_state(const DocView& view, const std::vector<Token>& tokens, const std::string& session_id,
                        bool listening) {
  DocState state;
  state.pieces = render_pieces(view.runs);
  state.raw = collect_piece_texts(tokens);
  state.markers.reserve(view.markers.size());
  for (const auto& [name, at_tok] : view.markers) state.markers.push_back(DocMarker{name, at_tok});
  state.variables = list_session_variables(view);
  state.session_id = session_id;
  state.mode = "full";
  state.from = 0;
  // Counted from the view's tokens, while the raw text is joined from the `tokens` argument; both
  // have to be taken from the same moment of the session to agree.
  state.words = view.tokens.size();
  state.listening = listening;
  return state;
}

void choose_publication_mode(DocState& state, LastDoc& last) {
  // The decision and both offsets are taken from the old memory, which the lines below overwrite.
  const bool append = extends_last(state, last);
  const std::size_t from = last.pieces.size();
  const std::uint64_t raw_from = last.raw_len;

  // The memory holds the whole publication, whatever part of it goes out.
  last.session_id = state.session_id;
  last.raw_len = state.raw.size();
  if (!append) {
    // Copied, not moved: in full mode the state still has to send these pieces itself.
    last.pieces = state.pieces;
    state.mode = "full";
    state.from = 0;
    return;
  }
  // The tail is copied out before the full list moves into `last`. With two remembered pieces and
  // three new ones, `from` is 2, the tail is the third piece and the memory keeps all three.
  std::vector<TextPiece> tail(state.pieces.begin() + static_cast<std::ptrdiff_t>(from), state.pieces.end());
  last.pieces = std::move(state.pieces);
  state.pieces = std::move(tail);
  // A byte offset, not a character count: after "Hello world" (11 bytes), "Hello world again"
  // leaves " again", whose leading space lets the tail be joined straight to the old text.
  state.raw.erase(0, raw_from);
  state.mode = "append";
  state.from = from;
}

Result<std::string> write_doc_state_json(const DocState& state) {
  JsonWriter w;
  w.begin_object();
  json_entry_str(w, "mode", state.mode);
  w.key("from").unsigned_value(state.from);
  write_doc_pieces_json(w, state.pieces);
  json_entry_str(w, "raw", state.raw);
  w.key("listening").bool_value(state.listening);
  w.key("words").unsigned_value(state.words);
  write_doc_markers_json(w, state.markers);
  write_doc_variables_json(w, state.variables);
  json_entry_str(w, "session_id", state.session_id);
  w.end_object();
  return w.take();
}

}  // namespace quillon
