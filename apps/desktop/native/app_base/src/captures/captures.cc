#include "captures/captures.h"

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "logging/log_line.h"
#include "persistence/persist.h"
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

}  // namespace

Status append_to_captures(Store& store, std::string_view text) {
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

namespace {

// What one turn over the waiting texts did.
struct BacklogTurn {
  std::size_t earlier_written = 0;  // texts written that had waited from an earlier call
  std::size_t written = 0;
  std::size_t waiting = 0;
  std::optional<std::string> failure;
};

// Under "store lock": queues `text` (when given) behind the waiting texts and writes them in order
// until the disk is full.
BacklogTurn write_backlog(AppState& state, Store& store, std::optional<std::string_view> text,
                          const CapturesWriter& write) {
  std::deque<std::string>& backlog = state.captures_backlog;
  BacklogTurn turn;
  std::size_t earlier = backlog.size();
  if (text) backlog.emplace_back(*text);
  if (backlog.size() > kCapturesBacklogLimit) {
    const std::size_t dropped = backlog.size() - kCapturesBacklogLimit;
    log_line("captures archive: " + std::to_string(dropped) + " unwritten text(s) dropped (too many wait)");
    backlog.erase(backlog.begin(), backlog.begin() + static_cast<std::ptrdiff_t>(dropped));
    earlier -= dropped;
  }
  while (!backlog.empty()) {
    if (Status archived = write(store, backlog.front()); archived) {
      ++turn.written;
    } else {
      turn.failure = archived.error();
      // Only a full disk is waited out; a text that fails for another reason is not kept, so it
      // cannot hold up the ones behind it.
      if (is_disk_full_error(*turn.failure)) break;
    }
    backlog.pop_front();
  }
  turn.earlier_written = std::min(turn.written, earlier);
  turn.waiting = backlog.size();
  state.captures_waiting.store(turn.waiting);
  return turn;
}

void write_and_report(const Application& app, std::optional<std::string_view> text, const CapturesWriter& write) {
  AppState& state = app.state();
  BacklogTurn turn;
  {
    auto store = state.store->lock();
    turn = write_backlog(state, *store, text, write);
  }
  if (turn.earlier_written > 0) {
    log_line("captures archive: " + std::to_string(turn.earlier_written) + " text(s) written that had waited");
  }
  if (!turn.failure) {
    if (turn.written > 0) disk_space_returned(app);
    return;
  }
  log_line("captures archive failed: " + *turn.failure);
  if (!is_disk_full_error(*turn.failure)) return;
  log_line("captures archive: " + std::to_string(turn.waiting) + " text(s) wait for space on the disk");
  report_disk_full(app);
}

}  // namespace

void archive_to_captures(const Application& app, std::string_view text, const CapturesWriter& write) {
  AppState& state = app.state();
  *state.cap->lock() = std::string(text);
  if (trim_white_space(text).empty()) {
    if (state.captures_waiting.load() > 0) write_and_report(app, std::nullopt, write);
    return;
  }
  write_and_report(app, text, write);
}

void retry_captures_backlog(const Application& app, const CapturesWriter& write) {
  write_and_report(app, std::nullopt, write);
}

}  // namespace quillon
