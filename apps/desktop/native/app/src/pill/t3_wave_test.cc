/*
 * Checks the wave planner as a plain function and the wave runner with real threads. A recording
 * worker stands in for the model jobs: it drains the queue like the real one, but writes a line at
 * each start and end and can hold jobs at a gate or throw after a chosen one. The tests then read
 * order, concurrency and thread counts from those lines. The last test goes through
 * `spawn_t3_wave` and an application worker instead of calling the runner directly.
 */
#include "pill/t3_wave.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app_base_testing/app_fixture.h"

namespace quillon {
namespace {

using Seqs = std::vector<std::uint64_t>;

// Keeps the order given and does not sort, so callers list the seqs ascending as `T3WaveInput`
// expects. A step given without a span still gets a map entry; the case for a missing entry builds
// its input by hand.
T3WaveInput input_of(std::vector<std::pair<std::uint64_t, std::optional<TokenRange>>> steps) {
  T3WaveInput input;
  for (auto& [seq, span] : steps) {
    input.seqs.push_back(seq);
    input.spans[seq] = span;
  }
  return input;
}

TEST(T3Waves, OverlappingSpansNeverShareAWave) {
  struct Case {
    const char* name;
    T3WaveInput input;
    std::vector<Seqs> waves;
  };
  // The six disjoint spans form a single wave: the plan does not limit a wave to the number of
  // workers, which only bounds how many of its steps run at once.
  const Case cases[] = {
      {"0-4, 10-12, 3-6", input_of({{0, TokenRange{0, 4}}, {1, TokenRange{10, 12}}, {2, TokenRange{3, 6}}}),
       {{0, 1}, {2}}},
      {"six disjoint spans",
       input_of({{1, TokenRange{0, 1}}, {2, TokenRange{2, 3}}, {3, TokenRange{4, 5}}, {4, TokenRange{6, 7}},
                 {5, TokenRange{8, 9}}, {6, TokenRange{10, 11}}}),
       {{1, 2, 3, 4, 5, 6}}},
      {"spans that share an end overlap", input_of({{0, TokenRange{0, 4}}, {1, TokenRange{4, 6}}}), {{0}, {1}}},
      {"a deferred step keeps its place", input_of({{0, TokenRange{0, 4}}, {1, TokenRange{3, 6}}, {2, TokenRange{5, 8}}}),
       {{0, 2}, {1}}},
      {"a step without a span first runs alone",
       input_of({{0, std::nullopt}, {1, TokenRange{0, 1}}, {2, TokenRange{5, 6}}}), {{0}, {1, 2}}},
      {"a step without a span later runs alone after",
       input_of({{0, TokenRange{0, 1}}, {1, std::nullopt}, {2, TokenRange{5, 6}}}), {{0, 2}, {1}}},
      {"a step missing from the map has no span", T3WaveInput{{0, 1}, {{1, TokenRange{5, 6}}}}, {{0}, {1}}},
      {"one step", input_of({{3, TokenRange{0, 1}}}), {{3}}},
      {"none", T3WaveInput{}, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(plan_t3_waves(c.input), c.waves) << c.name;
}

TEST(T3Waves, TheInputIsThePendingStepsSortedWithTheirSpans) {
  Engine session;
  // Three events make seq 7 unknown, while event 2 exists without a span; the two must come out
  // differently, as no entry and as an empty entry.
  session.events.resize(3);
  session.events[0].span = TokenRange{0, 4};
  session.events[2].span = std::nullopt;
  // The pending seqs arrive as 2, 0, 7 with an applied outcome between them, so both the sorting
  // and the filtering are exercised.
  const std::vector<Outcome> outcomes = {Outcome{Outcome::T3Pending{2}}, Outcome{Outcome::Applied{{1}}},
                                         Outcome{Outcome::T3Pending{0}}, Outcome{Outcome::T3Pending{7}}};
  const T3WaveInput input = t3_wave_input(session, outcomes);
  EXPECT_EQ(input.seqs, (Seqs{0, 2, 7}));
  const std::map<std::uint64_t, std::optional<TokenRange>> spans = {{0, TokenRange{0, 4}}, {2, std::nullopt}};
  EXPECT_EQ(input.spans, spans) << "an unknown seq has no entry";
}

// Records each worker and each job; jobs can be held at a gate, and a chosen seq throws.
class RecordingT3Worker final : public T3Worker {
 public:
  void run(const Application&, T3Queue& queue, std::stop_token) override {
    // Reads the attributes of the running thread itself, which shows the stack it really got. If
    // the query fails the size stays 0 and is not recorded, and the count of 8 stacks expected
    // below would fall short.
    pthread_attr_t attributes;
    std::size_t stack = 0;
    if (::pthread_getattr_np(::pthread_self(), &attributes) == 0) {
      ::pthread_attr_getstacksize(&attributes, &stack);
      ::pthread_attr_destroy(&attributes);
    }
    note("worker", stack);
    while (const std::optional<std::uint64_t> seq = queue.pop()) {
      {
        // With the gate open the wait returns at once without giving up the mutex, so start and
        // end are recorded in one hold and jobs never appear to overlap. Only a closed gate frees
        // the mutex and lets `running_` rise above 1.
        std::unique_lock lock(mutex_);
        lines_.push_back("start " + std::to_string(*seq));
        max_running_ = std::max(max_running_, ++running_);
        // Wakes `await_running`, which shares this condition variable with the gate.
        changed_.notify_all();
        changed_.wait(lock, [&] { return open_; });
        --running_;
        lines_.push_back("end " + std::to_string(*seq));
      }
      // Thrown after the end line and outside the lock, so the job counts as run but the worker
      // never records "empty". While `throws_at` is unset it equals no seq.
      if (seq == throws_at) throw std::runtime_error("job failed");
    }
    note("empty", 0);
  }

  // Call it before the wave starts; jobs that already passed the gate are not held.
  void hold() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }
  // Waits without a time limit, so the wave must be able to reach `count` jobs while the gate is
  // closed.
  void await_running(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return running_ >= count; });
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Works on a copy from `lines`, which locks the mutex itself, so it must not be called with the
  // mutex held.
  int count(const std::string& line) {
    const std::vector<std::string> all = lines();
    return static_cast<int>(std::count(all.begin(), all.end(), line));
  }
  // Whether `later` was recorded after `earlier`.
  bool after(const std::string& earlier, const std::string& later) {
    // Compares the first occurrence of each line and is false when either is missing, so a job
    // that never ran cannot pass as ordered.
    const std::vector<std::string> all = lines();
    const auto e = std::find(all.begin(), all.end(), earlier);
    const auto l = std::find(all.begin(), all.end(), later);
    return e != all.end() && l != all.end() && e < l;
  }
  int max_running() {
    std::lock_guard lock(mutex_);
    return max_running_;
  }
  std::vector<std::size_t> stacks() {
    std::lock_guard lock(mutex_);
    return stacks_;
  }

  // Workers read this without the lock, so set it before the wave starts.
  std::optional<std::uint64_t> throws_at;

 private:
  void note(const char* what, std::size_t stack) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(what);
    if (stack != 0) stacks_.push_back(stack);
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int running_ = 0;
  int max_running_ = 0;
  std::vector<std::string> lines_;
  std::vector<std::size_t> stacks_;
};

// One runner call with its log lines collected. The callback needs no lock, because `run_t3_wave`
// logs from the calling thread and not from its workers.
struct WaveRun {
  void run(const T3WaveInput& input) {
    run_t3_wave(*fixture.app, input, worker, [this](std::string_view line) { logged.emplace_back(line); }, {});
  }
  test::AppFixture fixture;
  RecordingT3Worker worker;
  std::vector<std::string> logged;
};

TEST(T3WaveRunner, RunsOverlappingStepsInLaterWavesOnFourWorkersEach) {
  WaveRun wave;
  wave.run(input_of({{0, TokenRange{0, 4}}, {1, TokenRange{10, 12}}, {2, TokenRange{3, 6}}}));
  EXPECT_EQ(wave.logged, std::vector<std::string>{"t3_wave: 2 concurrent (cap 4)"}) << "none for the wave of one";
  // Two waves of four threads each, although the second wave holds a single step.
  EXPECT_EQ(wave.worker.count("worker"), 8);
  EXPECT_TRUE(wave.worker.after("end 0", "start 2"));
  // Span 10-12 does not touch 3-6, yet step 2 still waits for step 1, because the whole first wave
  // is joined before the second starts.
  EXPECT_TRUE(wave.worker.after("end 1", "start 2"));
  // The threads library may hand a worker a larger stack it kept from an earlier thread.
  for (const std::size_t stack : wave.worker.stacks()) EXPECT_GE(stack, kT3WorkerStack);
  EXPECT_EQ(wave.worker.stacks().size(), 8u);
}

TEST(T3WaveRunner, SixDisjointStepsShareOneWaveAtMostFourAtATime) {
  WaveRun wave;
  wave.worker.hold();
  // The runner blocks while the gate is closed, so it needs a thread of its own to leave this one
  // free to look and then open the gate.
  std::thread runner([&] {
    wave.run(input_of({{1, TokenRange{0, 1}}, {2, TokenRange{2, 3}}, {3, TokenRange{4, 5}}, {4, TokenRange{6, 7}},
                       {5, TokenRange{8, 9}}, {6, TokenRange{10, 11}}}));
  });
  wave.worker.await_running(4);
  // The queue hands out seqs from the front, so the four held jobs are 1 to 4, and none can finish
  // to fetch 5 or 6.
  EXPECT_EQ(wave.worker.count("start 5") + wave.worker.count("start 6"), 0) << "the last two wait for a free worker";
  wave.worker.open();
  runner.join();
  EXPECT_EQ(wave.logged, std::vector<std::string>{"t3_wave: 6 concurrent (cap 4)"});
  EXPECT_EQ(wave.worker.max_running(), 4);
  for (int seq = 1; seq <= 6; ++seq) EXPECT_EQ(wave.worker.count("end " + std::to_string(seq)), 1) << seq;
  EXPECT_EQ(wave.worker.count("worker"), 4);
}

TEST(T3WaveRunner, OneStepRunsWithoutALogLineAndThreeWorkersFindNothing) {
  WaveRun wave;
  wave.run(input_of({{5, TokenRange{0, 1}}}));
  EXPECT_TRUE(wave.logged.empty());
  EXPECT_EQ(wave.worker.count("worker"), 4);
  EXPECT_EQ(wave.worker.count("end 5"), 1);
  // The worker that ran step 5 also asks again and finds the queue empty, which makes four and not
  // three.
  EXPECT_EQ(wave.worker.count("empty"), 4);
}

TEST(T3WaveRunner, AWorkerThatThrowsIsJoinedAndTheWavesGoOn) {
  WaveRun wave;
  wave.worker.throws_at = 0;
  // The plan is {0} and then {1, 2}: step 0 has no span and throws in the first wave, so the
  // second wave shows that the run continued.
  wave.run(input_of({{0, std::nullopt}, {1, TokenRange{0, 1}}, {2, TokenRange{3, 4}}}));
  EXPECT_EQ(wave.logged, std::vector<std::string>{"t3_wave: 2 concurrent (cap 4)"});
  for (const char* line : {"end 0", "end 1", "end 2"}) EXPECT_EQ(wave.worker.count(line), 1) << line;
  EXPECT_TRUE(wave.worker.after("end 0", "start 1")) << "the spanless step ran alone first";
  // Eight workers ran over the two waves, and the one that threw skipped its line: 8 - 1 = 7.
  EXPECT_EQ(wave.worker.count("empty"), 7) << "the worker that threw ended there";
}

TEST(T3WaveRunner, ASessionCommandStartsAWaveOnlyForPendingSteps) {
  test::AppFixture fixture;
  RecordingT3Worker worker;
  spawn_t3_wave(*fixture.app, {Outcome{Outcome::Applied{{0}}}}, worker);
  // Without a pending step the call returns before it starts an application worker.
  EXPECT_EQ(fixture.app->workers().size(), 0u);

  fixture.state->session->lock()->events.resize(1);
  spawn_t3_wave(*fixture.app, {Outcome{Outcome::T3Pending{0}}}, worker);
  // Waits until all four workers have drained the queue before joining. The ten-second limit ends
  // the loop if the wave never gets that far, and the counts below then fail.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (worker.count("empty") < 4 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
  fixture.app->join_workers();
  EXPECT_EQ(worker.count("end 0"), 1);
  EXPECT_EQ(worker.count("worker"), 4);
}

}  // namespace
}  // namespace quillon
