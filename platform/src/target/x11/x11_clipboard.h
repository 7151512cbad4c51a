// The CLIPBOARD selection through GTK's clipboard, which lives on the GTK main thread: calls from other
// threads are handed to it and wait a bounded time for the answer. Changes of owner are counted from
// XFixes notifications on a connection of our own; our own changes are counted as they are made, so a
// write knows its count at once. Thread-safe.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "target/clipboard.h"
#include "util/result.h"

namespace quillon::target {

struct ClipboardTiming {
  // How long a worker waits for the GTK main thread to take its call.
  std::chrono::milliseconds main_thread{1000};
  // How long a snapshot waits for the owner's next bytes (the list of types, each type's bytes, each
  // part of a large transfer): a large clipboard takes as long as it keeps coming.
  std::chrono::milliseconds owner_answer{500};
  // The most a snapshot takes in all, against an owner that trickles its bytes.
  std::chrono::milliseconds snapshot_cap{30000};
};

class X11Clipboard final : public Clipboard {
 public:
  // GTK must be initialised on its main thread before; `display` names the same display (empty:
  // $DISPLAY).
  static Result<std::unique_ptr<X11Clipboard>> open(const std::string& display = "", ClipboardTiming timing = {});
  ~X11Clipboard() override;

  std::int64_t change_count() override;
  Result<std::int64_t> write(const ClipboardItems& items) override;
  Result<ClipboardItems> snapshot() override;
  Status own_primary(const ClipboardItems& items) override;
  void release_primary() override;
  std::uint64_t requests_served(Selection selection) override;
  bool await_request_served(Selection selection, std::uint64_t seen, std::chrono::milliseconds bound) override;

 private:
  struct Watch;
  struct Shared;
  X11Clipboard(std::unique_ptr<Watch> watch, ClipboardTiming timing);
  // Counts the owner changes seen so far that are not ours; under count_mutex_.
  void drain_locked();

  std::mutex count_mutex_;
  std::unique_ptr<Watch> watch_;  // under count_mutex_
  std::int64_t count_ = 0;        // under count_mutex_
  std::shared_ptr<Shared> shared_;
  ClipboardTiming timing_;
};

}  // namespace quillon::target
