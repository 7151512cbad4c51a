// Recording stand-ins of the cloud engine's live side for tests of the streaming take: an opener with
// scripted errors that can be held open until the test lets it go, streams with scripted updates and
// final words, a pump that forwards on the caller's thread, and an arbiter whose finish the test
// scripts. Everything they are asked and every socket they close goes into one shared record, in order.
// No network and no threads of their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "cloud/realtime.h"

namespace quillon::test {

// What the fakes were asked, in order. Thread-safe.
class RealtimeRecord {
 public:
  void add(std::string entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
    changed_.notify_all();
  }
  std::vector<std::string> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  bool contains(const std::string& entry) const {
    std::lock_guard lock(mutex_);
    for (const std::string& e : entries_)
      if (e == entry) return true;
    return false;
  }
  // Blocks until `entry` has been recorded.
  void wait_for(const std::string& entry) const {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] {
      for (const std::string& e : entries_)
        if (e == entry) return true;
      return false;
    });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<std::string> entries_;
};

class FakeConnection final : public RealtimeConnection {
 public:
  explicit FakeConnection(std::shared_ptr<RealtimeRecord> record) : record_(std::move(record)) {}
  ~FakeConnection() override {
    if (record_) record_->add("connection closed");
  }
  // Handed to a stream, which now owns the socket.
  void hand_over() { record_.reset(); }

 private:
  std::shared_ptr<RealtimeRecord> record_;
};

// How a fake stream answers: one entry per push (then empty updates), and its final words.
struct StreamScript {
  std::deque<Result<std::vector<StreamUpdate>>> pushes;
  FinishResult finish = std::vector<SttWord>{};
};

// A live session that answers from a script and records "{name} push {n}", "{name} finish" and, when
// dropped, "{name} closed".
class FakeSession : public RealtimeStream {
 public:
  FakeSession(std::string name, StreamScript script, std::shared_ptr<RealtimeRecord> record)
      : name_(std::move(name)), script_(std::move(script)), record_(std::move(record)) {}
  ~FakeSession() override { record_->add(name_ + " closed"); }

  Result<std::vector<StreamUpdate>> push(std::span<const float> samples) override {
    record_->add(name_ + " push " + std::to_string(samples.size()));
    if (script_.pushes.empty()) return std::vector<StreamUpdate>{};
    Result<std::vector<StreamUpdate>> answer = std::move(script_.pushes.front());
    script_.pushes.pop_front();
    return answer;
  }
  Result<std::vector<StreamUpdate>> commit(std::uint64_t sample_position) override {
    record_->add(name_ + " commit " + std::to_string(sample_position));
    return std::vector<StreamUpdate>{};
  }
  FinishResult finish() && override {
    record_->add(name_ + " finish");
    return std::move(script_.finish);
  }

 private:
  std::string name_;
  StreamScript script_;
  std::shared_ptr<RealtimeRecord> record_;
};

// The opener. `open` records "open" (after the hold, if any), then answers the scripted open error or a
// connection; `await_session_started` records "session_started {timeout}" and answers the scripted
// error or the connection; `make_stream` records "stream" and makes a "cloud" FakeSession.
class FakeRealtimeOpener final : public RealtimeOpener {
 public:
  struct Script {
    std::optional<std::string> open_error;
    std::optional<std::string> session_error;
    StreamScript stream;
    bool held = false;  // open waits until release()
  };

  FakeRealtimeOpener(RealtimeRequest request, Script script, std::shared_ptr<RealtimeRecord> record)
      : request_(std::move(request)), script_(std::move(script)), record_(std::move(record)) {}

  const RealtimeRequest& request() const { return request_; }

  void release() {
    std::lock_guard lock(mutex_);
    script_.held = false;
    released_.notify_all();
  }

  Result<std::unique_ptr<RealtimeConnection>> open() override {
    std::unique_lock lock(mutex_);
    record_->add("opening");
    released_.wait(lock, [&] { return !script_.held; });
    record_->add("open");
    if (script_.open_error) return make_error(*script_.open_error);
    return std::unique_ptr<RealtimeConnection>(std::make_unique<FakeConnection>(record_));
  }
  Result<std::unique_ptr<RealtimeConnection>> await_session_started(std::unique_ptr<RealtimeConnection> connection,
                                                                    std::chrono::milliseconds timeout) override {
    record_->add("session_started " + std::to_string(timeout.count()));
    std::lock_guard lock(mutex_);
    if (script_.session_error) return make_error(*script_.session_error);
    return connection;
  }
  std::unique_ptr<RealtimeStream> make_stream(std::unique_ptr<RealtimeConnection> connection,
                                              RealtimeStreamSettings settings) override {
    record_->add("stream base_ms=" + std::to_string(settings.base_ms) +
                 " budget=" + std::to_string(settings.finish_budget.count()) +
                 " duration=" + std::to_string(settings.duration.count()));
    static_cast<FakeConnection&>(*connection).hand_over();
    std::lock_guard lock(mutex_);
    return std::make_unique<FakeSession>("cloud", std::move(script_.stream), record_);
  }

 private:
  RealtimeRequest request_;
  std::mutex mutex_;
  std::condition_variable released_;
  Script script_;
  std::shared_ptr<RealtimeRecord> record_;
};

// The pump, forwarding on the caller's thread: records "pump push {n}" and, when dropped, "pump dropped".
class FakeCloudPump final : public CloudPump {
 public:
  FakeCloudPump(std::unique_ptr<StreamingSession> inner, std::shared_ptr<RealtimeRecord> record)
      : inner_(std::move(inner)), record_(std::move(record)) {}
  ~FakeCloudPump() override { record_->add("pump dropped"); }

  Result<std::vector<StreamUpdate>> push(std::span<const float> samples) override {
    record_->add("pump push " + std::to_string(samples.size()));
    return inner_->push(samples);
  }
  Result<std::vector<StreamUpdate>> commit(std::uint64_t sample_position) override {
    return inner_->commit(sample_position);
  }
  FinishResult finish() && override { return finish_session(std::move(inner_)); }

 private:
  std::unique_ptr<StreamingSession> inner_;
  std::shared_ptr<RealtimeRecord> record_;
};

// The arbiter. `ingest` records "arbiter ingest {n}", pushes into both sessions and answers the
// primary's answer; `set_hard_deadline` records "hard deadline {ms}"; `finish` records "arbiter
// finish" and hands both sessions to the scripted finish (by default: the primary's words win).
class FakeArbiter final : public Arbiter {
 public:
  using Finish = std::function<ArbiterOutcome(std::unique_ptr<StreamingSession> primary,
                                              std::unique_ptr<StreamingSession> fallback)>;

  FakeArbiter(ArbiterSettings settings, std::unique_ptr<StreamingSession> primary,
              std::unique_ptr<StreamingSession> fallback, Finish finish, std::shared_ptr<RealtimeRecord> record)
      : settings_(std::move(settings)),
        primary_(std::move(primary)),
        fallback_(std::move(fallback)),
        finish_(std::move(finish)),
        record_(std::move(record)) {
    record_->add("arbiter soft_budget=" + std::to_string(settings_.soft_budget.count()) + " " +
                 settings_.primary_label + "/" + settings_.fallback_label +
                 " threshold=" + std::to_string(settings_.promotion_threshold));
  }

  Result<std::vector<StreamUpdate>> ingest(std::span<const float> samples) override {
    record_->add("arbiter ingest " + std::to_string(samples.size()));
    (void)fallback_->push(samples);
    return primary_->push(samples);
  }
  void set_hard_deadline(std::chrono::milliseconds deadline) override {
    record_->add("hard deadline " + std::to_string(deadline.count()));
  }
  ArbiterOutcome finish() && override {
    record_->add("arbiter finish");
    if (finish_) return finish_(std::move(primary_), std::move(fallback_));
    ArbiterOutcome outcome;
    outcome.result = finish_session(std::move(primary_));
    outcome.winner = settings_.primary_label;
    return outcome;
  }

 private:
  ArbiterSettings settings_;
  std::unique_ptr<StreamingSession> primary_;
  std::unique_ptr<StreamingSession> fallback_;
  Finish finish_;
  std::shared_ptr<RealtimeRecord> record_;
};

// The live side wired to the fakes: every opener made follows `opener_script`; the last one made is
// kept for the test (to release a held open, or to read its request).
class FakeRealtime {
 public:
  std::shared_ptr<RealtimeRecord> record = std::make_shared<RealtimeRecord>();
  FakeRealtimeOpener::Script opener_script;
  FakeArbiter::Finish arbiter_finish;

  RealtimeServices services() {
    return RealtimeServices{
        .make_opener = [this](RealtimeRequest request) -> std::shared_ptr<RealtimeOpener> {
          auto opener = std::make_shared<FakeRealtimeOpener>(std::move(request), opener_script, record);
          std::lock_guard lock(mutex_);
          last_opener_ = opener;
          opened_.notify_all();
          return opener;
        },
        .spawn_pump = [this](std::unique_ptr<StreamingSession> stream) -> std::unique_ptr<CloudPump> {
          record->add("pump spawned");
          return std::make_unique<FakeCloudPump>(std::move(stream), record);
        },
        .make_arbiter = [this](ArbiterSettings settings, std::unique_ptr<StreamingSession> primary,
                               std::unique_ptr<StreamingSession> fallback) -> std::unique_ptr<Arbiter> {
          return std::make_unique<FakeArbiter>(std::move(settings), std::move(primary), std::move(fallback),
                                               arbiter_finish, record);
        },
    };
  }

  // Blocks until an opener has been made and answers it.
  std::shared_ptr<FakeRealtimeOpener> opener() {
    std::unique_lock lock(mutex_);
    opened_.wait(lock, [&] { return last_opener_ != nullptr; });
    return last_opener_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  std::shared_ptr<FakeRealtimeOpener> last_opener_;
};

}  // namespace quillon::test
