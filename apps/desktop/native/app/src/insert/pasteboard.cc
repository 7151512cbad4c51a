#include "insert/pasteboard.h"

#include <string>
#include <utility>

namespace quillon {

target::ClipboardItems rendered_clipboard_items(const RenderedText& text) {
  target::ClipboardItems items;
  if (text.rtf) items.push_back({std::string(target::kTypeRtf), *text.rtf});
  if (text.html) items.push_back({std::string(target::kTypeHtml), *text.html});
  items.push_back({std::string(target::kTypeUtf8String), text.plain});
  items.push_back({std::string(target::kTypePlainUtf8), text.plain});
  return items;
}

target::ClipboardItems paste_clipboard_items(const RenderedText& text) {
  target::ClipboardItems items = {{std::string(target::kTypeTransient), ""}};
  for (target::ClipboardItem& item : rendered_clipboard_items(text)) items.push_back(std::move(item));
  return items;
}

PasteboardRestorer::PasteboardRestorer(target::Clipboard& clipboard, SteadyNow now, StopWait wait, LogSink log)
    : clipboard_(clipboard), now_(std::move(now)), wait_(std::move(wait)), log_(std::move(log)) {}

PasteboardRestorer::~PasteboardRestorer() {
  workers_.stop_and_join();
  std::optional<std::string> line;
  {
    std::lock_guard lock(mutex_);
    if (snapshot_) line = restore_locked();
  }
  if (line) log_(*line);
}

std::string PasteboardRestorer::restore_locked() {
  target::ClipboardItems saved = std::move(*snapshot_);
  snapshot_.reset();
  // A paste into xterm or urxvt left our text as the primary selection: it goes with the paste.
  clipboard_.release_primary();
  if (clipboard_.change_count() != our_change_count_) return "pasteboard: restore cancelled (third-party write)";
  if (const auto written = clipboard_.write(saved); !written)
    return "pasteboard: user clipboard not restored (" + written.error() + ")";
  return "pasteboard: user clipboard restored";
}

Status PasteboardRestorer::arm(const std::unique_lock<std::mutex>&, std::chrono::steady_clock::time_point start,
                               const RenderedText& text) {
  if (snapshot_ && clipboard_.change_count() == our_change_count_) {
    QUILLON_TRY_ASSIGN(const std::int64_t count, clipboard_.write(paste_clipboard_items(text)));
    our_change_count_ = count;
    deadline_ = start + kRestoreDelay;
    return ok_status();
  }
  // A clipboard that cannot be read whole is not taken: the user's content would be lost.
  Result<target::ClipboardItems> saved_read = clipboard_.snapshot();
  if (!saved_read) return make_error("your clipboard could not be kept (" + saved_read.error() + ")");
  target::ClipboardItems saved = std::move(saved_read).value();
  QUILLON_TRY_ASSIGN(const std::int64_t count, clipboard_.write(paste_clipboard_items(text)));
  snapshot_ = std::move(saved);
  our_change_count_ = count;
  deadline_ = start + kRestoreDelay;
  return ok_status();
}

void PasteboardRestorer::schedule() {
  if (running_.exchange(true)) return;
  const bool started = workers_.start("ql-pasteboard-restore", "spawn pasteboard restorer",
                                      [this](std::stop_token stop) { loop(stop); });
  if (started) {
    ++started_;
  } else {
    running_.store(false);  // shutting down: nothing is restored any more
  }
}

void PasteboardRestorer::loop(const std::stop_token& stop) {
  const int alive = ++alive_;
  for (int most = most_alive_.load(); alive > most && !most_alive_.compare_exchange_weak(most, alive);) {
  }
  std::optional<std::string> line;
  while (wait_(stop, kTick)) {
    const auto now = now_();
    std::unique_lock lock(mutex_);
    if (!snapshot_) break;
    if (now < deadline_) continue;
    line = restore_locked();
    break;
  }
  if (line) log_(*line);
  --alive_;
  // Cleared before the last look, so a paste that arms the slot meanwhile is never left without a
  // restorer: either this look sees it, or that paste's own schedule() finds the flag clear.
  running_.store(false);
  bool armed = false;
  {
    std::lock_guard lock(mutex_);
    armed = snapshot_.has_value();
  }
  if (armed && !stop.stop_requested()) schedule();
}

}  // namespace quillon
