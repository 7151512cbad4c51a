// A language-model job after its wait: "polish last paragraph" over a live session of 2,000 words (20
// paragraphs of 100), the model answering in 200 ms with the paragraph polished. The job reads its step
// under "session lock", asks the model, checks the reply, writes it back, announces `t3_result`,
// republishes the document and hands a save to the persister. The wait before the read returns at
// once. `job_per_model` is the median job time over the model's 200 ms: the job's own work should add
// at most 5 % (1.05). The medians of the parts around the request show where the rest goes.
#include <benchmark/benchmark.h>

#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "ai/t3_jobs.h"
#include "concurrency/channel.h"
#include "persistence/persist.h"
#include "pill_bench_support.h"

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::chrono::milliseconds kModelTime{200};
constexpr int kParagraphs = 20;
constexpr int kWordsPerParagraph = 100;

// The program's prompts and reply check; each completion takes 200 ms and answers the input with its
// first letter capitalized and a full stop at its end.
class SlowPolishModel final : public LanguageModel {
 public:
  std::optional<std::string> t3_system_prompt(const Engine& engine, std::uint64_t seq) override {
    return language_model().t3_system_prompt(engine, seq);
  }
  Result<std::string> complete(const Application&, std::string_view, std::string_view input) override {
    asked_at = Clock::now();
    std::this_thread::sleep_for(kModelTime);
    answered_at = Clock::now();
    std::string reply(input);
    while (!reply.empty() && reply.back() == ' ') reply.pop_back();
    if (!reply.empty()) reply[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reply[0])));
    return reply + ".";
  }
  Status check_reply(std::string_view source, std::string_view reply) override {
    return language_model().check_reply(source, reply);
  }
  Clock::time_point asked_at;
  Clock::time_point answered_at;
};

Engine bench_session() {
  Engine engine;
  for (int p = 0; p < kParagraphs; ++p) {
    std::string text;
    for (int w = 0; w < kWordsPerParagraph; ++w) text += "word" + std::to_string((p * 31 + w) % 500) + " ";
    engine.push_typed_text(text);
  }
  return engine;
}

void BM_T3JobAfterItsWait(benchmark::State& state) {
  bench::BenchApp bench_app;
  const Application& app = bench_app.app();
  auto [saves_tx, saves] = make_channel<PersistRequest>();
  *app.state().persist_tx.lock() = std::move(saves_tx);

  SlowPolishModel model;
  T3JobServices services;
  services.model = &model;
  services.sleep = [](std::stop_token, std::chrono::milliseconds) { return true; };
  services.log = [](std::string_view) {};

  const Engine session = bench_session();
  std::vector<double> ratios, before_model_us, model_over_us, after_model_us;
  for (auto _ : state) {
    std::uint64_t seq = 0;
    {
      auto live = app.state().session->lock();
      *live = session.clone();
      bool stepped = false;
      for (const Outcome& outcome : live->run_command("polish last paragraph")) {
        if (const auto* pending = std::get_if<Outcome::T3Pending>(&outcome.value)) {
          seq = pending->event_seq;
          stepped = true;
        }
      }
      if (!stepped) std::abort();
    }
    const auto start = Clock::now();
    run_t3_job(app, T3Step{seq, "s-1"}, services);
    const auto end = Clock::now();
    const std::chrono::duration<double> took = end - start;
    state.SetIterationTime(took.count());
    ratios.push_back(took / kModelTime);
    using Micros = std::chrono::duration<double, std::micro>;
    before_model_us.push_back(Micros(model.asked_at - start).count());
    model_over_us.push_back(Micros(model.answered_at - model.asked_at - kModelTime).count());
    after_model_us.push_back(Micros(end - model.answered_at).count());
    if (app.state().session->lock()->events.at(seq).status != EventStatus::Applied) std::abort();
    while (saves.try_recv()) {
    }
  }
  if (!ratios.empty()) {
    const auto [median, p99] = bench::median_and_p99(ratios);
    state.counters["job_per_model"] = median;
    state.counters["job_per_model_p99"] = p99;
    // Where the rest goes: the read up to the request, the model's sleep beyond its 200 ms, and the
    // check, write, announcement and save request after the answer.
    state.counters["before_model_us"] = bench::median_and_p99(before_model_us).first;
    state.counters["model_over_us"] = bench::median_and_p99(model_over_us).first;
    state.counters["after_model_us"] = bench::median_and_p99(after_model_us).first;
  }
}
BENCHMARK(BM_T3JobAfterItsWait)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(25);

}  // namespace
}  // namespace quillon

BENCHMARK_MAIN();
