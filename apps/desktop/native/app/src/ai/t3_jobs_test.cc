/*
 * Runs tier-3 jobs against a live session and checks what they leave behind: the step's status and
 * patch, the document text, the window events, the log and the save requests. JobRig stands in for
 * the clock, the model and the log, so a test leaves a pending step, scripts the model's replies,
 * runs the job and then reads the rig. The early tests run one job on the test's own thread; the
 * later ones go through a wave or a retry, where jobs on other threads call back into the same
 * rig. The wait and log hooks therefore take the rig's mutex before touching its vectors.
 */
#include "ai/t3_jobs.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app_base_testing/app_fixture.h"
#include "app_testing/recording_language_model.h"
#include "commands/typed_command.h"
#include "llm/t3_prompt.h"
#include "persistence/persist.h"
#include "pill/t3_wave.h"
#include "records/outcome_json.h"

namespace quillon {
namespace {

using Replies = std::vector<Result<std::string>>;

// A live session over a fixture, a recording model, and the services of its jobs: no wait on the
// clock (each wait recorded, and a step the test may run in it) and a captured log.
struct JobRig {
  explicit JobRig(Engine engine = Engine()) : fixture("s-1", std::move(engine)) {
    // The sender goes into the application state and the receiver stays with the rig, so a save
    // request is counted here rather than carried out.
    auto [sender, receiver] = make_channel<PersistRequest>();
    *fixture.state->persist_tx.lock() = std::move(sender);
    saves.emplace(std::move(receiver));
    services.model = &model;
    // Records the requested wait and returns true at once, which lets the job go on. The hook
    // `during_wait` runs with the rig's mutex held, so it may lock the session but must not call
    // log() or write a log line, which would lock the same mutex again.
    services.sleep = [this](std::stop_token, std::chrono::milliseconds wait) {
      std::lock_guard lock(mutex);
      waits.push_back(wait);
      if (during_wait) during_wait();
      return true;
    };
    services.log = [this](std::string_view line) {
      std::lock_guard lock(mutex);
      logged.emplace_back(line);
    };
  }

  // Types `text` as a paragraph of its own and runs `command` over it; the seq of its pending step.
  std::uint64_t step(const std::string& text, const std::string& command) {
    // One lock covers both the typing and the command, so nothing can come between the paragraph
    // and the step made over it.
    auto session = fixture.state->session->lock();
    session->push_typed_text(text);
    const std::vector<Outcome> outcomes = session->run_command(command);
    for (const Outcome& outcome : outcomes)
      if (const auto* pending = std::get_if<Outcome::T3Pending>(&outcome.value)) return pending->event_seq;
    // ADD_FAILURE does not stop the test, and 0 is also a real seq, so the recorded failure is
    // what tells the two apart.
    ADD_FAILURE() << command << " left no pending step: " << outcomes_json(outcomes);
    return 0;
  }
  void type(const std::string& text) { fixture.state->session->lock()->push_typed_text(text); }
  void run(const std::string& command) { (void)fixture.state->session->lock()->run_command(command); }

  std::vector<std::string> results() const {
    std::vector<std::string> out;
    for (const auto& sent : fixture.windows.sent_named("t3_result")) out.push_back(sent.payload_json);
    return out;
  }
  // Counts by draining the queue without blocking: each request is counted once, and a second call
  // right after returns 0 unless a new one has arrived.
  std::size_t saves_requested() {
    std::size_t count = 0;
    while (saves->try_recv()) ++count;
    return count;
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mutex);
    return logged;
  }
  std::string text() { return fixture.state->session->lock()->formed_text(); }
  EventStatus status(std::uint64_t seq) { return fixture.state->session->lock()->events.at(seq).status; }
  // Throws if the event is unknown or its payload is not an OpPayload, so it is meant for seqs
  // that step() returned.
  std::vector<PatchAction> patch(std::uint64_t seq) {
    return std::get<OpPayload>(fixture.state->session->lock()->events.at(seq).payload.value).result_patch;
  }

  test::AppFixture fixture;
  std::optional<Receiver<PersistRequest>> saves;
  test::RecordingLanguageModel model;
  // Its lambdas capture the rig's address, so jobs that use them must have ended before the rig
  // goes out of scope.
  T3JobServices services;
  std::mutex mutex;
  std::vector<std::chrono::milliseconds> waits;
  std::function<void()> during_wait;
  std::vector<std::string> logged;
};

// Pastes the texts in without escaping them, so callers pass JSON-escaped text: a paragraph break
// is written "\\n\\n" in the C++ source. Keys are in alphabetical order because the payload is
// compared as a whole string.
std::string ok_result(std::uint64_t seq, const std::string& before, const std::string& after) {
  return R"({"after":")" + after + R"(","before":")" + before + R"(","event_seq":)" + std::to_string(seq) +
         R"(,"ok":true})";
}
// Same rules as ok_result: `before` and `error` go in unescaped, with the keys in the order the
// event prints them.
std::string failed_result(std::uint64_t seq, const std::string& before, const std::string& error) {
  return R"({"before":")" + before + R"(","error":")" + error + R"(","event_seq":)" + std::to_string(seq) +
         R"(,"ok":false})";
}

constexpr const char* kSpan = "Hello there. General Kenobi.";

// Tells plain replies from structured ones, which the document text alone cannot show.
enum class Written { Nothing, Text, Parts };

// What a job wrote into the step: plain text (replace_span), parts (replace_span_rich), or nothing.
Written written_into(JobRig& rig, std::uint64_t seq) {
  const std::vector<PatchAction> patch = rig.patch(seq);
  // A pending or failed step counts as Nothing, and so does a patch with no action or more than
  // one; a job is expected to settle its step with a single replacement.
  if (rig.status(seq) != EventStatus::Applied || patch.size() != 1) return Written::Nothing;
  if (std::holds_alternative<PatchAction::ReplaceSpan>(patch[0].value)) return Written::Text;
  return std::holds_alternative<PatchAction::ReplaceSpanRich>(patch[0].value) ? Written::Parts : Written::Nothing;
}

// Each case gets its own rig with an "Intro." paragraph and a pending step over kSpan. The script
// then sets up the model or a hook, the job runs to its end, and the same set of checks follows.
// "Intro." shows that text outside the span is left alone.
TEST(T3Jobs, OneJobFromItsStepToItsResult) {
  struct Case {
    const char* name;
    const char* command;
    // Runs after the step is pending and before the job starts, so it can also change the document
    // under the step, as the empty-span case does by deleting the paragraph.
    std::function<void(JobRig&)> script;
    std::vector<std::string> results;  // with "{seq}" for the step's seq
    // Counts calls to the model: 0 when the job ends before asking, 2 when a rewrite outside the
    // subset is asked again. Failed calls and refused replies stay at 1, since only a contract
    // breach is retried.
    std::size_t requests;
    std::string text;                   // the document afterwards
    std::vector<std::string> log;
    // Cases that fail or drop their answer leave this out, so they also check that nothing was
    // written.
    Written written = Written::Nothing;
  };
  const std::string polished = "Hello there, General Kenobi.";
  const std::string dropped = "t3 #0 reply dropped: step no longer pending";
  const Case cases[] = {
      {"a polish is applied", "polish", [&](JobRig& r) { r.model.answer_reply(polished); },
       {ok_result(0, kSpan, polished)}, 1, "Intro.\n\n" + polished, {}, Written::Text},
      {"plain paragraphs of a rewrite stay plain", "rewrite make it friendly",
       [](JobRig& r) { r.model.answer_reply(std::string("Hi there.\n\nGeneral Kenobi!")); },
       {ok_result(0, kSpan, "Hi there.\\n\\nGeneral Kenobi!")}, 1, "Intro.\n\nHi there.\n\nGeneral Kenobi!", {},
       Written::Text},
      {"a structured rewrite gives its plain rendering", "rewrite make it friendly",
       [](JobRig& r) { r.model.answer_reply(std::string("## Greeting\n\nHello there.")); },
       {ok_result(0, kSpan, "Greeting\\n\\nHello there.")}, 1, "Intro.\n\nGreeting\n\nHello there.", {},
       Written::Parts},
      {"a rewrite out of the subset is asked once more", "rewrite make it friendly",
       [](JobRig& r) { r.model.answer_replies({std::string("![x](y.png)"), std::string("Hi.")}); },
       {ok_result(0, kSpan, "Hi.")}, 2, "Intro.\n\nHi.", {"t3 #0 format retry: images are out of contract"},
       Written::Text},
      {"two bad rewrites are two requests", "rewrite make it friendly",
       [](JobRig& r) { r.model.answer_reply(std::string("| a | b |\n|---|---|")); },
       {failed_result(0, kSpan, "tables are out of contract")}, 2, "Intro.\n\n" + std::string(kSpan),
       {"t3 #0 format retry: tables are out of contract", "t3 #0 failed: tables are out of contract",
        "  span was: \"" + std::string(kSpan) + "\""}},
      {"a failed call is final", "rewrite make it friendly",
       [](JobRig& r) { r.model.answer_reply(make_error("llm offline")); },
       {failed_result(0, kSpan, "llm offline")}, 1, "Intro.\n\n" + std::string(kSpan),
       {"t3 #0 failed: llm offline", "  span was: \"" + std::string(kSpan) + "\""}},
      {"a refused reply is final", "polish", [](JobRig& r) { r.model.reject_replies("empty response"); },
       {failed_result(0, kSpan, "empty response")}, 1, "Intro.\n\n" + std::string(kSpan),
       {"t3 #0 failed: empty response", "  span was: \"" + std::string(kSpan) + "\""}},
      {"no template", "polish", [](JobRig& r) { r.model.answer_prompt(std::nullopt); },
       {failed_result(0, "", "unknown T3 template")}, 0, "Intro.\n\n" + std::string(kSpan),
       {"t3 #0 failed: unknown T3 template", "  span was: \"\""}},
      {"an empty span", "polish", [](JobRig& r) { r.run("delete last paragraph"); },
       {failed_result(0, "", "empty span")}, 0, "Intro.", {"t3 #0 failed: empty span", "  span was: \"\""}},
      {"undone during the wait", "polish", [](JobRig& r) { r.during_wait = [&r] { r.run("undo"); }; }, {}, 0,
       "Intro.\n\n" + std::string(kSpan), {}},
      {"undone while the model answers", "polish",
       [](JobRig& r) { r.model.during_complete([&r] { r.run("undo"); }); }, {}, 1, "Intro.\n\n" + std::string(kSpan),
       {dropped}},
      {"a failure after an undo", "polish",
       [](JobRig& r) {
         // The call fails and the step is undone during the same call. The undo wins: the job logs
         // the dropped line instead of a failure and sends no event.
         r.model.answer_reply(make_error("llm timeout"));
         r.model.during_complete([&r] { r.run("undo"); });
       },
       {}, 1, "Intro.\n\n" + std::string(kSpan), {dropped}},
      {"the session switched during the wait", "polish",
       [](JobRig& r) { r.during_wait = [&r] { *r.fixture.state->id->lock() = "s-2"; }; }, {}, 0,
       "Intro.\n\n" + std::string(kSpan), {}},
      {"the session switched while the model answers", "polish",
       [](JobRig& r) { r.model.during_complete([&r] { *r.fixture.state->id->lock() = "s-2"; }); }, {}, 1,
       "Intro.\n\n" + std::string(kSpan), {dropped}},
  };
  for (const Case& c : cases) {
    JobRig rig;
    rig.type("Intro.");
    const std::uint64_t seq = rig.step(kSpan, c.command);
    // The expected events and log lines above have seq 0 written into them, so a different seq
    // would make every later check misleading.
    ASSERT_EQ(seq, 0u) << c.name;
    c.script(rig);
    // Names the session outright. With an empty id the job would take whichever session is live
    // after the wait, and the case that switches to "s-2" during the wait would still run.
    run_t3_job(*rig.fixture.app, T3Step{seq, "s-1"}, rig.services);
    EXPECT_EQ(rig.results(), c.results) << c.name;
    EXPECT_EQ(rig.model.calls().size(), c.requests) << c.name;
    EXPECT_EQ(rig.text(), c.text) << c.name;
    EXPECT_EQ(rig.log(), c.log) << c.name;
    EXPECT_EQ(written_into(rig, seq), c.written) << c.name;
    // Exactly one wait, also in the cases with two requests: the second request follows the first
    // without another delay.
    EXPECT_EQ(rig.waits, std::vector<std::chrono::milliseconds>{kT3JobDelay}) << c.name;
    // A finished job, applied or failed, sends one result, one document and one save request; a
    // dropped one sends none of them. The number of expected results therefore serves for all
    // three.
    const std::size_t announced = c.results.size();
    EXPECT_EQ(rig.fixture.windows.sent_named("doc").size(), announced) << c.name;
    EXPECT_EQ(rig.saves_requested(), announced) << c.name;
  }
}

// Uses the overload without a session id. The two-item list must arrive as two parts, while the
// recorded diff keeps only their plain text, "one" and "two" joined by a single line feed.
TEST(T3Jobs, AStructuredRewriteReplacesTheSpanWithPartsAndRecordsItsDiff) {
  JobRig rig;
  const std::uint64_t seq = rig.step("Hello there.", "rewrite make it friendly");
  rig.model.answer_reply(std::string("- one\n- two"));
  run_t3_job(*rig.fixture.app, seq, rig.services);
  const std::vector<PatchAction> patch = rig.patch(seq);
  ASSERT_EQ(patch.size(), 1u);
  const auto* rich = std::get_if<PatchAction::ReplaceSpanRich>(&patch[0].value);
  ASSERT_NE(rich, nullptr);
  EXPECT_EQ(rich->parts.size(), 2u);
  EXPECT_EQ(rig.status(seq), EventStatus::Applied);
  // The expected text is a raw string, so its \n is the two-character JSON escape and not a line
  // feed.
  EXPECT_EQ(std::get<OpPayload>(rig.fixture.state->session->lock()->events[seq].payload.value).t3->diff,
            R"({"after":"one\ntwo","before":"Hello there."})");
}

// The template lists Summary before Actions while the reply gives them the other way round, so the
// expected text shows that the template decides the order.
TEST(T3Jobs, FormatAsFillsTheTemplateInItsOrderAfterOneRetry) {
  Engine engine;
  TemplateSlot summary;
  summary.name = "Summary";
  // This yields the "Summary" line in the expected text; the Actions slot sets no heading and gets
  // none.
  summary.heading = "auto";
  TemplateSlot actions;
  actions.name = "Actions";
  actions.block = "list";
  engine.templates["meeting"] = {summary, actions};
  JobRig rig(std::move(engine));
  const std::uint64_t seq = rig.step("We met. Bob buys milk.", "format as meeting last paragraph");
  // The first reply is not JSON and triggers the retry; the second fills both slots.
  rig.model.answer_replies(
      {std::string("Here you go!"), std::string(R"({"slots":{"Actions":"Bob buys milk","Summary":"We met."}})")});
  run_t3_job(*rig.fixture.app, seq, rig.services);
  EXPECT_EQ(rig.results(), std::vector<std::string>{ok_result(seq, "We met. Bob buys milk.",
                                                               "Summary\\n\\nWe met.\\n\\nBob buys milk")});
  const std::vector<std::string> calls = rig.model.calls();
  ASSERT_EQ(calls.size(), 2u);
  const std::vector<std::string> log = rig.log();
  ASSERT_EQ(log.size(), 1u);
  // Only the start of the line is fixed here; what follows the last colon is the parser's own
  // wording.
  EXPECT_TRUE(log[0].starts_with("t3 #" + std::to_string(seq) + " format-as retry: not the JSON shape: ")) << log[0];
  // Cuts the reason out of the log line, so the next check can demand that the model was told
  // exactly what was logged, whatever the parser's wording.
  const std::string first_failure = log[0].substr(log[0].find("not the JSON shape"));
  EXPECT_EQ(calls[1], "complete [" + out_of_contract_note("Rewrite politely.", first_failure) +
                          "] [We met. Bob buys milk.]");
  EXPECT_TRUE(std::holds_alternative<PatchAction::ReplaceSpanRich>(rig.patch(seq).at(0).value));
}

// Counts the requests in flight; the first four wait for each other, so four must run at once.
struct FlightGate {
  std::mutex mutex;
  std::condition_variable changed;
  int running = 0;
  int most = 0;
  bool open = false;
  // Called from inside a model request. The first three callers block until a fourth arrives, so a
  // wave that ran fewer than four at once would hang here instead of failing a check.
  void enter() {
    std::unique_lock lock(mutex);
    most = std::max(most, ++running);
    // Stays open once set. With six requests, the two left after the first four could never make
    // up a group of four again and would wait forever.
    if (running >= 4) open = true;
    changed.notify_all();
    changed.wait(lock, [&] { return open; });
    --running;
  }
};

// The gate proves at least four requests overlap, and `most` being exactly 4 proves a fifth never
// joined them. All six steps must still be answered and applied.
TEST(T3Jobs, SixStepsOfOneWaveRunFourAtATime) {
  JobRig rig;
  std::vector<Outcome> outcomes;
  for (int i = 1; i <= 6; ++i) {
    const std::uint64_t seq = rig.step("Paragraph " + std::to_string(i) + ".", "polish");
    outcomes.push_back(Outcome{Outcome::T3Pending{seq}});
  }
  FlightGate gate;
  rig.model.during_complete([&gate] { gate.enter(); });
  rig.model.answer_reply(std::string("Done."));
  SessionT3Worker worker(rig.services);
  // The session lock is a temporary that ends with this statement. It has to be released before
  // the wave starts, because the jobs lock the session themselves.
  const T3WaveInput input = t3_wave_input(*rig.fixture.state->session->lock(), outcomes);
  run_t3_wave(*rig.fixture.app, input, worker, [](std::string_view) {}, {});
  EXPECT_EQ(gate.most, 4);
  EXPECT_EQ(rig.model.calls().size(), 6u);
  EXPECT_EQ(rig.results().size(), 6u);
  EXPECT_EQ(rig.text(), "Done.\n\nDone.\n\nDone.\n\nDone.\n\nDone.\n\nDone.");
}

// The live session is "s-1". A wave marked with it asks the model once; one marked "s-0" finds
// another session live and asks nothing.
TEST(T3Jobs, AWaveKeepsTheSessionItWasStartedIn) {
  for (const char* session : {"s-1", "s-0"}) {
    JobRig rig;
    const std::uint64_t seq = rig.step(kSpan, "polish");
    T3WaveInput input = t3_wave_input(*rig.fixture.state->session->lock(), {Outcome{Outcome::T3Pending{seq}}});
    // Overrides the id taken from the live session, to imitate a wave started before a switch.
    input.session_id = session;
    SessionT3Worker worker(rig.services);
    run_t3_wave(*rig.fixture.app, input, worker, [](std::string_view) {}, {});
    // Wrapping the literal in std::string compares the characters; two plain `const char*` would
    // compare addresses.
    EXPECT_EQ(rig.model.calls().size(), session == std::string("s-1") ? 1u : 0u) << session;
  }
}

// Retry accepts a failed step only: a pending, unknown or already applied one gives false. An
// accepted retry runs its job on a worker thread, so the test has to wait for it before checking.
TEST(T3Jobs, RetryRunsTheJobOfAFailedStepOnce) {
  JobRig rig;
  const std::uint64_t failed = rig.step(kSpan, "polish");
  rig.model.answer_reply(make_error("llm offline"));
  run_t3_job(*rig.fixture.app, failed, rig.services);
  ASSERT_EQ(rig.status(failed), EventStatus::Failed);
  // Stays pending to the end, which shows that retrying one step does not touch another. The save
  // requests so far are drained right after, so the count below covers the retry alone.
  const std::uint64_t pending = rig.step("Another one.", "polish");
  (void)rig.saves_requested();

  for (const std::uint64_t seq : {pending, failed + 100}) {
    EXPECT_FALSE(*retry_t3(*rig.fixture.app, seq, rig.services)) << seq;
  }
  // A refused retry must not have started a worker.
  EXPECT_EQ(rig.fixture.app->workers().size(), 0u);

  rig.model.answer_reply(std::string("Polished."));
  EXPECT_TRUE(*retry_t3(*rig.fixture.app, failed, rig.services));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::size_t saves = 0;  // the job's and the retry's
  // Polls until both requests are in, with a ten-second limit so that a missing one ends in a
  // failed check and not an endless loop.
  while (saves < 2 && std::chrono::steady_clock::now() < give_up) {
    saves += rig.saves_requested();
    std::this_thread::yield();
  }
  // Joined before the checks below, so the job has finished writing its status, events and log.
  rig.fixture.app->join_workers();
  // Adds whatever arrived after the loop ended, so a third request would be noticed too.
  EXPECT_EQ(saves + rig.saves_requested(), 2u);
  // One call from the job that failed and one from the retry.
  EXPECT_EQ(rig.model.calls().size(), 2u);
  EXPECT_EQ(rig.status(failed), EventStatus::Applied);
  EXPECT_EQ(rig.status(pending), EventStatus::Pending);
  EXPECT_EQ(rig.results().back(), ok_result(failed, kSpan, "Polished."));
  EXPECT_FALSE(*retry_t3(*rig.fixture.app, failed, rig.services)) << "applied now";
}

}  // namespace
}  // namespace quillon
