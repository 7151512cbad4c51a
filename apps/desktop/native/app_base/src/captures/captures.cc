#include "captures/captures.h"

#include <string>
#include <utility>
#include <vector>

#include "logging/log_line.h"
#include "model/paragraphs.h"
#include "model/words.h"
#include "render/plain_text.h"

namespace quillon {
namespace {

// The archive with only the newer half of its paragraphs, each appended again as typed text; the
// macro set stays the stored one so that saving it leaves the macros table as it was.
Engine halved_archive(const Engine& archive) {
  const std::vector<std::string> paragraphs = split_paragraphs(render_plain_text(archive.view().runs));
  Engine fresh;
  fresh.user_macros = archive.user_macros;
  for (std::size_t i = paragraphs.size() / 2; i < paragraphs.size(); ++i) fresh.push_typed_text(paragraphs[i]);
  return fresh;
}

Status append_to_archive(Store& store, std::string_view text) {
  const std::string id(kCapturesSessionId);
  QUILLON_TRY(store.ensure_session(id, unix_seconds_now()));
  QUILLON_TRY_ASSIGN(StoredSession stored, store.load_session(id));
  Engine archive = Engine::restore(std::move(stored.tokens), std::move(stored.events), std::move(stored.macros));
  // Typed text keeps words, not line feeds: each paragraph goes in as a run of its own, so the archive
  // shows the text's paragraphs as they were delivered.
  for (const std::string& paragraph : split_paragraphs(text)) archive.push_typed_text(paragraph);
  if (archive.tokens.size() <= kCapturesTokenLimit) return store.save_session(id, archive);
  // The clear and the save of the halved archive share one transaction: a failure leaves the archive
  // as it was, never empty.
  return store.replace_session(id, halved_archive(archive));
}

}  // namespace

void archive_to_captures(const Application& app, std::string_view text) {
  AppState& state = app.state();
  *state.cap->lock() = std::string(text);
  if (trim_white_space(text).empty()) return;
  auto store = state.store->lock();
  if (auto archived = append_to_archive(*store, text); !archived) log_line("captures archive failed: " + archived.error());
}

}  // namespace quillon
