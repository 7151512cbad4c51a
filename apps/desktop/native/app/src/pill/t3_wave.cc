/*
 * Plans the pending steps of a session command into waves and runs them on threads with a fixed
 * stack size. `spawn_t3_wave` copies the seqs and spans under the session lock and hands them to
 * an application worker, which goes through the planned waves. For each wave a fresh set of
 * threads drains one shared queue and is joined before the next wave begins. That join is what
 * keeps overlapping steps apart.
 */
#include "pill/t3_wave.h"

#include <pthread.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "concurrency/worker.h"
#include "logging/log_line.h"
#include "logging/panic.h"

namespace quillon {
namespace {

// Both ends are inclusive: 0-4 and 4-6 overlap because 4 >= 4 and 0 <= 6, while 0-4 and 5-8 do not
// because 4 < 5.
bool overlaps(const TokenRange& a, const TokenRange& b) { return a.end_tok >= b.start_tok && a.start_tok <= b.end_tok; }

// A seq missing from the map and one stored without a span give the same empty result.
std::optional<TokenRange> span_of(const T3WaveInput& input, std::uint64_t seq) {
  const auto found = input.spans.find(seq);
  return found == input.spans.end() ? std::nullopt : found->second;
}

// Bundles the arguments of one thread, since a pthread start routine takes a single pointer.
// `worker` and `app` are references and must outlive the thread; the join in `run_t3_wave` bounds
// that time.
struct WorkerStart {
  T3Worker& worker;
  const Application& app;
  std::shared_ptr<T3Queue> queue;
  std::stop_token stop;
};

void* t3_worker_main(void* arg) {
  // Takes ownership first, so the bundle is freed however the run ends.
  const std::unique_ptr<WorkerStart> start(static_cast<WorkerStart*>(arg));
  try {
    start->worker.run(start->app, *start->queue, start->stop);
  } catch (...) {
    // A job that went wrong ends its worker like an empty queue would; the wave goes on.
  }
  return nullptr;
}

// A plain thread with a stack of kT3WorkerStack (std::thread cannot choose its stack).
pthread_t start_t3_worker(std::unique_ptr<WorkerStart> start) {
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  ::pthread_attr_setstacksize(&attributes, kT3WorkerStack);
  pthread_t thread{};
  // Passes the pointer without giving it up, so a failed start still leaves the bundle owned here.
  // Once the thread runs it may free the bundle at any moment, so nothing below may read through
  // `start`.
  const int failed = ::pthread_create(&thread, &attributes, t3_worker_main, start.get());
  ::pthread_attr_destroy(&attributes);
  if (failed != 0) panic(std::string("failed to spawn thread: ") + std::strerror(failed));
  (void)start.release();  // the thread owns it now
  return thread;
}

}  // namespace

void SessionT3Worker::run(const Application& app, T3Queue& queue, std::stop_token stop) {
  // The stop is checked before the pop, so a stopped worker leaves the remaining seqs in the
  // queue.
  while (!stop.stop_requested()) {
    const std::optional<std::uint64_t> seq = queue.pop();
    if (!seq) return;
    run_t3_job(app, T3Step{*seq, queue.session_id()}, services_, stop);
  }
}

T3Worker& program_t3_worker() {
  static SessionT3Worker worker;
  return worker;
}

T3WaveInput t3_wave_input(const Engine& session, const std::vector<Outcome>& outcomes) {
  T3WaveInput input;
  for (const Outcome& outcome : outcomes)
    if (const auto* pending = std::get_if<Outcome::T3Pending>(&outcome.value)) input.seqs.push_back(pending->event_seq);
  // Outcomes may list steps in any order; `plan_t3_waves` opens each wave with the front seq, so
  // sorting makes that the lowest one left.
  std::sort(input.seqs.begin(), input.seqs.end());
  // A seq beyond the session's events gets no entry, and the plan then runs it alone.
  for (const std::uint64_t seq : input.seqs)
    if (seq < session.events.size()) input.spans[seq] = session.events[seq].span;
  return input;
}

// Each pass removes at least the front seq, so the loop ends. With spans 0-4, 3-6 and 5-8 for seqs
// 0, 1 and 2, the first pass takes 0, defers 1 because 3-6 meets 0-4, and takes 2 because 5-8 is
// clear of 0-4, giving {0, 2} and then {1}.
std::vector<std::vector<std::uint64_t>> plan_t3_waves(const T3WaveInput& input) {
  std::vector<std::vector<std::uint64_t>> waves;
  std::vector<std::uint64_t> remaining = input.seqs;
  while (!remaining.empty()) {
    std::vector<std::uint64_t> wave{remaining.front()};
    std::vector<std::uint64_t> deferred;
    // A wave whose members all have spans takes every later step whose span overlaps none of them.
    bool spans_known = span_of(input, wave.front()).has_value();
    for (std::size_t i = 1; i < remaining.size(); ++i) {
      const std::optional<TokenRange> span = span_of(input, remaining[i]);
      // The order of these tests matters: `spans_known` comes first, and only steps with a span
      // join, so the dereference in the lambda always finds a value.
      const bool joins = spans_known && span && std::none_of(wave.begin(), wave.end(), [&](std::uint64_t member) {
                           return overlaps(*span_of(input, member), *span);
                         });
      (joins ? wave : deferred).push_back(remaining[i]);
    }
    waves.push_back(std::move(wave));
    remaining = std::move(deferred);
  }
  return waves;
}

void run_t3_wave(const Application& app, const T3WaveInput& input, T3Worker& worker,
                 const std::function<void(std::string_view)>& log, std::stop_token stop) {
  for (std::vector<std::uint64_t>& wave : plan_t3_waves(input)) {
    if (stop.stop_requested()) return;
    if (wave.size() >= 2)
      log("t3_wave: " + std::to_string(wave.size()) + " concurrent (cap " + std::to_string(kT3WaveWorkers) + ")");
    auto queue = std::make_shared<T3Queue>(std::move(wave), input.session_id);
    std::vector<pthread_t> workers;
    // A wave gets the full number of threads whatever its size; those that find the queue empty
    // return at once.
    for (int i = 0; i < kT3WaveWorkers; ++i)
      workers.push_back(start_t3_worker(std::make_unique<WorkerStart>(WorkerStart{worker, app, queue, stop})));
    for (const pthread_t thread : workers) ::pthread_join(thread, nullptr);
  }
}

void spawn_t3_wave(const Application& app, const std::vector<Outcome>& outcomes, T3Worker& worker) {
  const bool any = std::any_of(outcomes.begin(), outcomes.end(), [](const Outcome& outcome) {
    return std::holds_alternative<Outcome::T3Pending>(outcome.value);
  });
  if (!any) return;
  T3WaveInput input;
  {
    // The session lock is held while the id lock is taken, so code that needs both must take them
    // in this order or risk a deadlock.
    auto session = app.state().session->lock();
    input = t3_wave_input(*session, outcomes);
    input.session_id = *app.state().id->lock();
  }
  // The input is moved into the thread's closure, but `app` and `worker` are held by reference and
  // must outlive the wave.
  app.workers().start("", "failed to spawn thread", [&app, &worker, input = std::move(input)](std::stop_token stop) {
    run_t3_wave(app, input, worker, [](std::string_view line) { log_line(line); }, std::move(stop));
  });
}

}  // namespace quillon
