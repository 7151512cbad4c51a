// What the streaming take's tests share: ingest items and notices written as short texts, and a
// finish context over channels the test holds.
#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "local_backend/ingest_item.h"
#include "streaming/take_finish.h"

namespace quillon::test {

inline std::string words_text(const std::vector<SttWord>& words) {
  std::string out;
  for (const SttWord& w : words) out += (out.empty() ? "" : " ") + w.text;
  return out;
}

inline std::string describe(const FlushOutcome& outcome) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, FlushOutcome::Landed>) return "Landed";
        if constexpr (std::is_same_v<T, FlushOutcome::Empty>) return "Empty";
        if constexpr (std::is_same_v<T, FlushOutcome::LandedWithNote>) return "LandedWithNote " + v.note;
        if constexpr (std::is_same_v<T, FlushOutcome::Failed>) return "Failed " + v.text;
      },
      outcome.value);
}

inline std::string describe(const IngestItem& item) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, IngestItem::Partial>)
          return "partial " + (v.start_ms ? std::to_string(*v.start_ms) : std::string("-")) + " '" + v.text + "'";
        if constexpr (std::is_same_v<T, IngestItem::Words>) {
          std::string source = "-";
          if (v.notice) source = v.notice->engine + "/" + v.notice->reason.value_or("-");
          return "words [" + words_text(v.words) + "] " + source;
        }
        if constexpr (std::is_same_v<T, IngestItem::Boundary>) return "boundary " + std::to_string(v.end_ms);
        if constexpr (std::is_same_v<T, IngestItem::FlushDone>)
          return "done " + std::to_string(v.flush_id) + " " + describe(v.outcome);
        if constexpr (std::is_same_v<T, IngestItem::FlushPending>)
          return "pending " + std::to_string(v.flush_id) + " " + v.note;
        if constexpr (std::is_same_v<T, IngestItem::Level>) return "level";
        if constexpr (std::is_same_v<T, IngestItem::Failed>) return "failed " + v.text;
        if constexpr (std::is_same_v<T, IngestItem::Notice>) return "notice " + v.text;
      },
      item.value);
}

// Every item queued on `ingest` now, levels left out unless asked for.
inline std::vector<std::string> drain(Receiver<IngestItem>& ingest, bool levels = false) {
  std::vector<std::string> out;
  while (std::optional<IngestItem> item = ingest.try_recv()) {
    if (!levels && std::holds_alternative<IngestItem::Level>(item->value)) continue;
    out.push_back(describe(*item));
  }
  return out;
}

// Notices and log lines as "kind: text" and the line, in order. Thread-safe.
class TakeJournal {
 public:
  TakeNoticeSink sink() {
    return [this](FallbackKind kind, std::string_view text) {
      std::lock_guard lock(mutex_);
      notices_.push_back(std::string(fallback_kind_label(kind)) + ": " + std::string(text));
      changed_.notify_all();
    };
  }
  TakeLog log() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
      changed_.notify_all();
    };
  }
  // Blocks until a notice "kind: text" equal to `notice` has come.
  void wait_for_notice(const std::string& notice) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return std::find(notices_.begin(), notices_.end(), notice) != notices_.end(); });
  }
  std::vector<std::string> notices() const {
    std::lock_guard lock(mutex_);
    return notices_;
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> notices_;
  std::vector<std::string> lines_;
};

// A clock that moves only when the finish pauses; the finish wait either takes what the finisher
// sends (blocking for it) or runs out at once, as the test says.
struct ManualTiming {
  std::chrono::steady_clock::time_point now{};
  bool results_in_time = true;
  std::vector<std::chrono::milliseconds> waits;  // the `within` of every finish wait
  std::function<void(int pass)> on_pause;        // called at every pause with its number
  int pauses = 0;

  TakeTiming timing() {
    TakeTiming t;
    t.now = [this] { return now; };
    t.await_result = [this](Receiver<FinishResult>& result, std::chrono::milliseconds within,
                            std::stop_token) -> std::optional<FinishResult> {
      waits.push_back(within);
      if (!results_in_time) return std::nullopt;
      return result.recv();
    };
    t.pause = [this](std::chrono::milliseconds pause, std::stop_token) {
      now += pause;
      ++pauses;
      if (on_pause) on_pause(pauses);
    };
    return t;
  }
};

}  // namespace quillon::test
