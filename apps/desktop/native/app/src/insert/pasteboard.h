// The user's clipboard kept across our pastes: a copy taken just before the first paste comes back
// 300 ms after the last one, unless somebody else wrote to the clipboard meanwhile (their content
// wins). One restore is pending at most; a short-lived thread, ql-pasteboard-restore, owned here,
// waits for its deadline, and at most one such thread is alive.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "concurrency/worker.h"
#include "render/rich_document.h"
#include "target/clipboard.h"
#include "util/result.h"

namespace quillon {

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;
using LogSink = std::function<void(std::string_view)>;

// The rendered text under the clipboard's types: RTF and HTML when present, then the plain text as
// UTF8_STRING and text/plain;charset=utf-8.
target::ClipboardItems rendered_clipboard_items(const RenderedText& text);
// The same after the empty transient marker, so clipboard managers skip our paste content.
target::ClipboardItems paste_clipboard_items(const RenderedText& text);

class PasteboardRestorer {
 public:
  static constexpr std::chrono::milliseconds kRestoreDelay{300};
  static constexpr std::chrono::milliseconds kTick{50};

  // `wait` paces the restorer's 50 ms ticks and `now` reads the monotonic clock: tests pass their own.
  PasteboardRestorer(target::Clipboard& clipboard, SteadyNow now, StopWait wait, LogSink log);
  // Stops and joins the restorer, then carries out a restore still pending at once: the user's
  // clipboard is never lost to a quit that comes before the deadline.
  ~PasteboardRestorer();
  PasteboardRestorer(const PasteboardRestorer&) = delete;
  PasteboardRestorer& operator=(const PasteboardRestorer&) = delete;

  // The slot, held through a whole paste (write, target check, token step, key post) so two pastes
  // never interleave and the restorer never runs in the middle of one.
  std::unique_lock<std::mutex> hold() { return std::unique_lock(mutex_); }
  // With the slot held: puts `text` on the clipboard for a paste started at `start` and arms the
  // restore. While the clipboard still holds our previous paste, the copy taken before it stays.
  Status arm(const std::unique_lock<std::mutex>& held, std::chrono::steady_clock::time_point start,
             const RenderedText& text);
  // Makes sure a restorer runs. Called after every paste attempt, with the slot released.
  void schedule();

  // How many restorer threads were started, and the most that were ever alive at once.
  std::size_t restorers_started() const { return started_.load(); }
  int most_alive() const { return most_alive_.load(); }
  bool restorer_alive() const { return alive_.load() > 0; }

 private:
  void loop(const std::stop_token& stop);
  // With mutex_ held and a snapshot kept: gives it back unless somebody else wrote the clipboard since
  // our paste, and forgets it; gives up PRIMARY if a paste took it. The log line to write once the lock
  // is released.
  std::string restore_locked();

  target::Clipboard& clipboard_;
  SteadyNow now_;
  StopWait wait_;
  LogSink log_;

  std::mutex mutex_;
  std::optional<target::ClipboardItems> snapshot_;
  std::chrono::steady_clock::time_point deadline_{};
  std::int64_t our_change_count_ = 0;

  std::atomic<bool> running_{false};
  std::atomic<std::size_t> started_{0};
  std::atomic<int> alive_{0};
  std::atomic<int> most_alive_{0};
  // Last: destroyed (its thread joined) before anything the thread uses.
  WorkerGroup workers_;
};

}  // namespace quillon
