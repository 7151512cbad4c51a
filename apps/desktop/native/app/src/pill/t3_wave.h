// The language-model steps a session command leaves pending run in waves: steps whose token spans
// overlap never run at the same time (each sees the text the one before it wrote), independent steps
// run side by side on four workers. A step without a known span runs alone. The pill's own steps do not
// come here (pill/pill_t3.h).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "ai/t3_jobs.h"
#include "app/application.h"
#include "engine/engine.h"
#include "engine/outcome.h"

namespace quillon {

// The seqs of one wave, handed out from the front in order to whichever worker asks first.
class T3Queue {
 public:
  explicit T3Queue(std::vector<std::uint64_t> seqs, std::string session_id = {})
      : session_id_(std::move(session_id)), seqs_(seqs.begin(), seqs.end()) {}
  // The session whose steps these are; empty: whichever is live when a job reads its step.
  const std::string& session_id() const { return session_id_; }
  std::optional<std::uint64_t> pop() {
    std::lock_guard lock(mutex_);
    if (seqs_.empty()) return std::nullopt;
    const std::uint64_t seq = seqs_.front();
    seqs_.pop_front();
    return seq;
  }

 private:
  const std::string session_id_;
  std::mutex mutex_;
  std::deque<std::uint64_t> seqs_;
};

class T3Worker {
 public:
  virtual ~T3Worker() = default;
  // Takes seqs from the front of `queue` and runs each as a language-model job over the session until
  // the queue is empty. Several run at once, each on its own thread.
  virtual void run(const Application& app, T3Queue& queue, std::stop_token stop) = 0;
};

// The session's worker: runs each seq as a language-model job (ai/t3_jobs.h) with its services.
class SessionT3Worker final : public T3Worker {
 public:
  explicit SessionT3Worker(T3JobServices services = {}) : services_(std::move(services)) {}
  void run(const Application& app, T3Queue& queue, std::stop_token stop) override;

 private:
  T3JobServices services_;
};

// The program's worker: a SessionT3Worker with the program's model, wait and log.
T3Worker& program_t3_worker();

struct T3WaveInput {
  std::vector<std::uint64_t> seqs;  // ascending
  // The token span each event records; a seq may be missing or have none.
  std::map<std::uint64_t, std::optional<TokenRange>> spans;
  std::string session_id = {};  // the session the steps were recorded in; empty: the live one
};

// The pending steps of `outcomes`, sorted, with the spans their events in `session` record.
T3WaveInput t3_wave_input(const Engine& session, const std::vector<Outcome>& outcomes);

// The waves in the order they run.
std::vector<std::vector<std::uint64_t>> plan_t3_waves(const T3WaveInput& input);

inline constexpr int kT3WaveWorkers = 4;
inline constexpr std::size_t kT3WorkerStack = 2 * 1024 * 1024;

// Runs the waves one after the other, each on kT3WaveWorkers threads with kT3WorkerStack stacks; a
// worker that throws ends like the others and its failure is dropped. Logs "t3_wave: {n} concurrent
// (cap 4)" for a wave of two or more. A stop request ends it after the running wave.
void run_t3_wave(const Application& app, const T3WaveInput& input, T3Worker& worker,
                 const std::function<void(std::string_view)>& log, std::stop_token stop);

// Starts the unnamed wave thread for the steps `outcomes` left pending in the session, if any.
void spawn_t3_wave(const Application& app, const std::vector<Outcome>& outcomes, T3Worker& worker);

}  // namespace quillon
