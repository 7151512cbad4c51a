// An insertion on the scripted desktop: one text editor in front with one focused field, a clock the
// test moves, the log lines kept, and a restorer whose ticks the test gives one at a time. Test code only.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "insert/desktop_insertion.h"
#include "target_testing/scripted_desktop.h"

namespace quillon::test {

// A monotonic clock that moves only when the test says.
class FakeSteadyClock {
 public:
  std::chrono::steady_clock::time_point now() const {
    std::lock_guard lock(mutex_);
    return now_;
  }
  void advance(std::chrono::milliseconds by) {
    std::lock_guard lock(mutex_);
    now_ += by;
  }

 private:
  mutable std::mutex mutex_;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

// The restorer's 50 ms waits, each ended by the test's tick(): the tick moves the clock by the wait's
// length and returns once the restorer is waiting again or has ended.
class ManualTicker {
 public:
  explicit ManualTicker(FakeSteadyClock& clock) : clock_(clock) {}

  StopWait wait() {
    return [this](std::stop_token stop, std::chrono::milliseconds duration) {
      std::unique_lock lock(mutex_);
      ++waiting_;
      ++entries_;
      changed_.notify_all();
      const std::uint64_t seen = ticks_;
      changed_.wait(lock, stop, [&] { return ticks_ != seen; });
      --waiting_;
      if (stop.stop_requested()) return false;
      clock_.advance(duration);
      return true;
    };
  }
  // Ends the waiting restorer's wait, then returns once it waits again or `ended` says it is gone.
  // False when no restorer was waiting.
  template <class Ended>
  bool tick(Ended ended) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(5), [&] { return waiting_ > 0; })) return false;
    const std::uint64_t entries = entries_;
    ++ticks_;
    changed_.notify_all();
    while (entries_ == entries && !ended()) changed_.wait_for(lock, std::chrono::milliseconds(1));
    return true;
  }
  bool waiting() const {
    std::lock_guard lock(mutex_);
    return waiting_ > 0;
  }

 private:
  FakeSteadyClock& clock_;
  mutable std::mutex mutex_;
  std::condition_variable_any changed_;
  int waiting_ = 0;
  std::uint64_t entries_ = 0;
  std::uint64_t ticks_ = 0;
};

class LogLines {
 public:
  LogSink sink() {
    return [this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

inline constexpr std::int32_t kEditorPid = 100;
inline const std::string kField = "app.editor|/field";
inline const std::string kFrame = "app.editor|/frame";

struct InsertRig {
  // One restorer tick of 50 ms.
  bool tick() {
    return ticker.tick([this] { return !restorer.restorer_alive(); });
  }

  InsertRig() {
    desk.add_app(target::TargetApp{kEditorPid, "Gedit", "Text Editor", "notes.txt", 11});
    desk.add_app(target::TargetApp{200, "XTerm", "XTerm", "bash", 22});
    desk.add_element(text_field(target::ElementId{"app.editor", "/field"}, kFrame));
    desk.focus(kField);
  }

  const FrontApp editor{"Text Editor", kEditorPid, "Gedit"};
  const FieldPin pin{kField, kFrame};

  ScriptedDesktop desk;
  FakeSteadyClock clock;
  ManualTicker ticker{clock};
  LogLines log;
  AxWriteMemo memo;
  PasteboardRestorer restorer{desk, [this] { return clock.now(); }, ticker.wait(), log.sink()};
  DesktopInsertion insertion{desk.desktop(), restorer, memo, [this] { return clock.now(); }, log.sink()};
};

}  // namespace quillon::test
