/*
 * Checks the end of a take without real recognizers or real delays. FinishRig holds both ends of
 * the channels, a manual clock and the finisher threads, and builds the FinishContext that the
 * functions under test use. Each table case scripts results, readiness or stop, runs one finish,
 * and compares the items sent, the notices and, where it matters, the number of pauses or the
 * logged lines. Items are compared in the order they were sent, so the tables also fix the
 * sequence of words, boundary and done.
 */
#include "streaming/take_finish.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cloud_testing/fake_realtime.h"
#include "local_backend_testing/recording_engine.h"
#include "app_testing/take_test_support.h"

namespace quillon {
namespace {

using std::chrono::milliseconds;
using test::describe;

// Times are in milliseconds. The middle of the span decides whether the word counts as new against
// a landed end.
SttWord timed_word(std::string text, std::uint64_t start, std::uint64_t end) {
  return SttWord{std::move(text), start, end, 1.0f};
}

// A finish over channels the test holds, a manual clock and the test's own finisher threads.
struct FinishRig {
  // The rig keeps the receiving end of ingest and the sending end of requests, the reverse of what
  // a finish holds. The members are optionals because they can only be filled once the channel
  // pairs exist.
  FinishRig() {
    auto [sender, receiver] = make_channel<IngestItem>();
    ingest.emplace(std::move(receiver));
    out.emplace(TakeOutlets{std::move(sender), journal.sink(), journal.log()});
    auto [request_sender, request_receiver] = make_channel<std::uint64_t>();
    request_tx.emplace(std::move(request_sender));
    requests.emplace(std::move(request_receiver));
  }

  // The context refers to the rig's own members, so the rig must outlive it, and words landed by a
  // finish show up in rig.forward. Budget and ceiling are copied, so a changed ceiling must be set
  // before this call.
  FinishContext ctx() {
    // Stored in a member because FinishContext keeps only a reference to the timing; a temporary
    // would be gone before the finish used it.
    timing = manual.timing();
    return FinishContext{.out = *out,
                         .requests = *requests,
                         .stop = TakeStop{&stop, {}},
                         .forward = forward,
                         .stats = stats,
                         .readiness = readiness,
                         .budget = milliseconds(400),
                         .timing = timing,
                         .warming_ceiling = ceiling,
                         .threads = &threads};
  }
  std::vector<std::string> items() { return test::drain(*ingest); }
  // A session whose finish yields the given result. It writes to the shared record, as the fake
  // arbiter does.
  std::unique_ptr<StreamingSession> session(FinishResult result) {
    test::StreamScript script;
    script.finish = std::move(result);
    return std::make_unique<test::FakeSession>("shadow", std::move(script), record);
  }
  // A waiter whose result the test sends (or whose sender it drops).
  FinishWaiter waiter(std::string label, std::optional<FinishResult> result) {
    auto [sender, receiver] = make_channel<FinishResult>();
    // With a result, the sender goes away on return, but the queued value can still be received.
    // Without one, the sender must be kept: dropping it would end the channel, and the wait would
    // remove the waiter instead of running on to the ceiling.
    if (result)
      (void)sender.send(std::move(*result));
    else
      senders.push_back(std::move(sender));
    return FinishWaiter{std::move(label), std::move(receiver)};
  }

  test::TakeJournal journal;
  std::shared_ptr<test::RealtimeRecord> record = std::make_shared<test::RealtimeRecord>();
  std::optional<Receiver<IngestItem>> ingest;
  std::optional<TakeOutlets> out;
  std::optional<Sender<std::uint64_t>> request_tx;
  std::optional<Receiver<std::uint64_t>> requests;
  // Keeps the channels of unanswered waiters open for the life of the rig.
  std::vector<Sender<FinishResult>> senders;
  // Passed by address as the take's stop flag, so a test can set it in the middle of a wait.
  std::atomic<bool> stop{false};
  ForwardState forward;
  TakeAudioStats stats;
  // Ready by default, so a finish that runs out of time fails at once unless the test switches
  // readiness off.
  std::shared_ptr<test::SwitchedReadiness> readiness = std::make_shared<test::SwitchedReadiness>(true);
  // At 100 ms a pause, the ceiling is reached after ten pauses.
  milliseconds ceiling{1'000};
  test::ManualTiming manual;
  TakeTiming timing;
  WorkerGroup threads;  // last: joined before anything its finishers use goes
};

// Walks the precedence by taking away one cause at a time: first the lost audio, then the note,
// then the heard speech. The stats are lost samples, total samples and whether speech was heard;
// 1,600 lost samples at 16 per millisecond make the ~100ms in the text.
TEST(TakeFinish, FinishOutcomePutsLostAudioFirstThenTheNoteThenWhatWasHeard) {
  struct Case {
    bool landed;
    std::optional<std::string> note;
    TakeAudioStats stats;
    std::string outcome;
  };
  // The first three cases have landed words and can end no worse than a note; the same causes
  // without landed words turn into failures.
  const Case cases[] = {
      {true, "a note", {1'600, 16'000, true}, "LandedWithNote ~100ms of microphone audio was lost"},
      {true, "a note", {0, 16'000, true}, "LandedWithNote a note"},
      {true, std::nullopt, {0, 16'000, true}, "Landed"},
      {false, "a note", {1'600, 16'000, true}, "Failed ~100ms of microphone audio was lost \u2014 take incomplete"},
      {false, "a note", {0, 16'000, true}, "Failed a note"},
      {false, std::nullopt, {0, 16'000, true}, "Failed no words were recognized for speech that was heard"},
      {false, std::nullopt, {0, 16'000, false}, "Empty"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(finish_outcome(c.landed, c.note, c.stats)), c.outcome);
}

// Covers the filter against landed words together with the notices that follow from the outcome.
// The label matters: parakeet is the shadow, so a clean landing adds the local cover notice, while
// scribe-realtime adds none.
TEST(TakeFinish, LandingSendsOnlyTheWordsAfterTheLastLandedEnd) {
  struct Case {
    const char* name;
    // A count of landed words and the end of the last one in milliseconds. The count only tells
    // whether anything landed; the end decides which words are new.
    LandedWords landed;
    FinishResult result;
    std::string label;
    TakeAudioStats stats;
    std::vector<std::string> items;
    std::string outcome;
    std::vector<std::string> notices;
  };
  // In the straddling case the landed end is 500. The word at 100 to 600 has its middle at 350 and
  // is dropped, though it ends later; the one at 450 to 700 has its middle at 575 and is sent,
  // though it starts earlier. The cases with more or fewer words than landed show that position in
  // time decides, not the index in the result.
  const std::vector<Case> cases = {
      {"nothing landed: every word, and the local cover is noted",
       {},
       std::vector{timed_word("a", 0, 250), timed_word("b", 300, 550)},
       "parakeet",
       {0, 16'000, true},
       {"words [a b] parakeet/why", "boundary 550"},
       "Landed",
       {"local_covered: used local recognition"}},
      {"the tail after the landed end",
       {3, 850},
       std::vector{timed_word("a", 0, 250), timed_word("b", 300, 550), timed_word("c", 600, 850), timed_word("d", 900, 1150)},
       "scribe-realtime",
       {0, 32'000, true},
       {"words [d] scribe-realtime/why", "boundary 1150"},
       "Landed",
       {}},
      {"more words than landed before the end: none repeated",
       {2, 560},
       std::vector{timed_word("x", 0, 200), timed_word("y", 210, 400), timed_word("z", 410, 560), timed_word("w", 600, 800)},
       "parakeet",
       {0, 32'000, true},
       {"words [w] parakeet/why", "boundary 800"},
       "Landed",
       {"local_covered: used local recognition"}},
      {"fewer words than landed but a new one: not dropped",
       {3, 600},
       std::vector{timed_word("ab", 0, 600), timed_word("c", 650, 900)},
       "parakeet",
       {0, 32'000, true},
       {"words [c] parakeet/why", "boundary 900"},
       "Landed",
       {"local_covered: used local recognition"}},
      {"a word straddling the end counts by its midpoint",
       {1, 500},
       std::vector{timed_word("early", 100, 600), timed_word("late", 450, 700)},
       "scribe-realtime",
       {0, 16'000, true},
       {"words [late] scribe-realtime/why", "boundary 700"},
       "Landed",
       {}},
      {"nothing beyond what landed",
       {2, 550},
       std::vector{timed_word("a", 0, 250), timed_word("b", 300, 550)},
       "parakeet",
       {0, 16'000, true},
       {},
       "Landed",
       {"local_covered: used local recognition"}},
      {"nothing heard", {}, std::vector<SttWord>{}, "parakeet", {0, 16'000, false}, {}, "Empty", {}},
      {"speech heard, no words",
       {},
       std::vector<SttWord>{},
       "parakeet",
       {0, 16'000, true},
       {},
       "Failed no words were recognized for speech that was heard",
       {"both_failed: recognition failed \u2014 nothing landed"}},
      {"lost audio with words",
       {},
       std::vector{timed_word("a", 0, 250)},
       "parakeet",
       {1'600, 16'000, true},
       {"words [a] parakeet/why", "boundary 250"},
       "LandedWithNote ~100ms of microphone audio was lost",
       {}},
      {"an error after words landed",
       {2, 550},
       make_error(std::string("model: broke")),
       "parakeet",
       {0, 16'000, true},
       {},
       "LandedWithNote the final sliver didn't decode",
       {}},
      {"an error with nothing landed",
       {},
       make_error(std::string("model: broke")),
       "parakeet",
       {0, 16'000, true},
       {"failed model: broke"},
       "Failed stt backend: model: broke",
       {"both_failed: recognition failed \u2014 nothing landed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinishRig rig;
    // A copy, because landing adds the new words to it and the case is const.
    LandedWords landed = c.landed;
    // The fixed reason shows up after the slash in the expected words items, which proves that it
    // is passed through with the label.
    const FlushOutcome outcome = land_finish_result(c.result, c.label, std::string("why"), landed, *rig.out, c.stats);
    EXPECT_EQ(describe(outcome), c.outcome);
    EXPECT_EQ(rig.items(), c.items);
    EXPECT_EQ(rig.journal.notices(), c.notices);
  }
}

// Each way out of the warming wait, with the number of pauses as proof of when it ended. A look
// comes before the first pause, so an exit on the first look counts zero.
TEST(TakeFinish, TheWarmingWaitAnswersWithTheWaiterTheCeilingOrTheStop) {
  const std::string pending = "pending 7 finishing locally \u2014 the speech engine is still warming";
  struct Case {
    const char* name;
    // Fills the waiters and may also set landed words or a pause hook on the rig.
    std::function<void(FinishRig&, std::vector<FinishWaiter>&)> prepare;
    std::vector<std::string> items;
    std::vector<std::string> notices;
    int pauses;
  };
  // The pause counts follow from the clock. An answer sent in the second pause is found by the
  // third look, and a ceiling of 1000 ms ends the wait after ten pauses of 100 ms.
  const std::vector<Case> cases = {
      {"the waiter answers on the third look",
       [](FinishRig& rig, std::vector<FinishWaiter>& waiters) {
         auto [sender, receiver] = make_channel<FinishResult>();
         waiters.push_back(FinishWaiter{"parakeet", std::move(receiver)});
         // std::function accepts only copyable callables, so the sender is shared through a
         // pointer. The hook also keeps the channel open after this lambda returns.
         auto shared = std::make_shared<Sender<FinishResult>>(std::move(sender));
         rig.manual.on_pause = [shared](int pass) {
           if (pass == 2) (void)shared->send(std::vector{timed_word("late", 0, 300)});
         };
       },
       {pending, "words [late] parakeet/landed after engine warm-up", "boundary 300", "done 7 Landed"},
       {"local_covered: used local recognition"},
       2},
      {"the ceiling passes first",
       [](FinishRig& rig, std::vector<FinishWaiter>& waiters) {
         waiters.push_back(rig.waiter("parakeet", std::nullopt));
       },
       {pending, "done 7 Failed the local engine never became ready"},
       {"both_failed: recognition failed \u2014 nothing landed"},
       10},
      {"the ceiling with words landed live",
       [](FinishRig& rig, std::vector<FinishWaiter>& waiters) {
         // With words landed live, the same timeout gives a note instead of a failure, and the
         // notice of total failure is not sent.
         rig.forward.landed = {2, 900};
         waiters.push_back(rig.waiter("parakeet", std::nullopt));
       },
       {pending, "done 7 LandedWithNote the local engine never became ready"},
       {},
       10},
      {"an error, then a closed waiter",
       [](FinishRig& rig, std::vector<FinishWaiter>& waiters) {
         // The error must outlive its waiter: it is remembered when the first waiter is removed
         // and becomes the note once the second is gone too.
         waiters.push_back(rig.waiter("parakeet", make_error(std::string("model: failed to load"))));
         // This sender is destroyed when the lambda returns, so the waiter has ended without a
         // result by the first look.
         auto [sender, receiver] = make_channel<FinishResult>();
         waiters.push_back(FinishWaiter{"scribe-realtime", std::move(receiver)});
       },
       {pending, "done 7 Failed stt backend: model: failed to load"},
       {"both_failed: recognition failed \u2014 nothing landed"},
       0},
      {"words that already landed are dropped",
       [](FinishRig& rig, std::vector<FinishWaiter>& waiters) {
         // The word at 0 to 300 has its middle at 150, before the landed end of 300, so the result
         // brings nothing new. Its waiter is removed, and the wait ends for want of others.
         rig.forward.landed = {1, 300};
         waiters.push_back(rig.waiter("parakeet", std::vector{timed_word("same", 0, 300)}));
       },
       {pending, "done 7 LandedWithNote no words were recognized"},
       {},
       0},
      {"stop ends the wait",
       [](FinishRig& rig, std::vector<FinishWaiter>& waiters) {
         waiters.push_back(rig.waiter("parakeet", std::nullopt));
         // The flag is set during the third pause and read at the top of the loop, so no fourth
         // look takes place. The note is then the general one, as no waiter reported an error.
         rig.manual.on_pause = [&rig](int pass) {
           if (pass == 3) rig.stop.store(true);
         };
       },
       {pending, "done 7 Failed no words were recognized"},
       {"both_failed: recognition failed \u2014 nothing landed"},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinishRig rig;
    std::vector<FinishWaiter> waiters;
    // Runs before the context is built, so the context and the wait start from the prepared state.
    c.prepare(rig, waiters);
    FinishContext ctx = rig.ctx();
    await_warming_engine(std::move(waiters), 7, ctx);
    EXPECT_EQ(rig.items(), c.items);
    EXPECT_EQ(rig.journal.notices(), c.notices);
    EXPECT_EQ(rig.manual.pauses, c.pauses);
  }
}

// A second send during the warming wait must never close the pill empty: the newer request takes the
// wait over with the original deadline and receives the real outcome.
TEST(TakeFinish, ANewerRequestDuringTheWarmingWaitCarriesTheWaitOver) {
  const std::string note = "finishing locally \u2014 the speech engine is still warming";
  struct Case {
    const char* name;
    bool answers;  // the waiter answers on the sixth look
    std::vector<std::string> items;
    int pauses;
  };
  // Request 8 arrives in the second pause and 9 in the fourth, and each gets one pending item at
  // the next look. In the second case the wait still ends after ten pauses; had request 9
  // restarted the deadline at 400 ms, it would take fourteen. The single done item carries 9, the
  // latest id.
  const Case cases[] = {
      {"the waiter answers",
       true,
       {"pending 7 " + note, "pending 8 " + note, "pending 9 " + note,
        "words [hi] parakeet/landed after engine warm-up", "boundary 300", "done 9 Landed"},
       6},
      {"the ceiling keeps its first deadline",
       false,
       {"pending 7 " + note, "pending 8 " + note, "pending 9 " + note,
        "done 9 Failed the local engine never became ready"},
       10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinishRig rig;
    // The sender stays in this scope for the whole wait, so in the case without an answer the
    // waiter remains open and the ceiling is what ends it.
    auto [sender, receiver] = make_channel<FinishResult>();
    std::vector<FinishWaiter> waiters;
    waiters.push_back(FinishWaiter{"parakeet", std::move(receiver)});
    // The hook captures the sender and the rig by reference, which holds because the wait returns
    // before either goes out of scope.
    rig.manual.on_pause = [&, answers = c.answers](int pass) {
      if (pass == 2) (void)rig.request_tx->send(8);
      if (pass == 4) {
        (void)rig.request_tx->send(8);  // a repeat of the current one changes nothing
        (void)rig.request_tx->send(9);
      }
      if (pass == 6 && answers) (void)sender.send(std::vector{timed_word("hi", 0, 300)});
    };
    FinishContext ctx = rig.ctx();
    await_warming_engine(std::move(waiters), 7, ctx);
    EXPECT_EQ(rig.items(), c.items);
    EXPECT_EQ(rig.manual.pauses, c.pauses);
  }
}

// Covers both ways out of the loop: a closed channel, where queued requests are still answered
// first, and a stop, where they are not.
TEST(TakeFinish, LateRequestsAreAnsweredEmptyUntilTheChannelClosesOrStop) {
  FinishRig rig;
  (void)rig.request_tx->send(5);
  (void)rig.request_tx->send(6);
  // Closes the channel with two requests queued. Without this the call would not return, since no
  // stop is set.
  rig.request_tx.reset();
  answer_late_requests(rig.out->ingest, *rig.requests, TakeStop{&rig.stop, {}});
  EXPECT_EQ(rig.items(), (std::vector<std::string>{"done 5 Empty", "done 6 Empty"}));

  FinishRig stopped;
  std::stop_source source;
  // Stop is requested before the call and checked before the first receive, so request 5 stays
  // unanswered.
  source.request_stop();
  (void)stopped.request_tx->send(5);
  answer_late_requests(stopped.out->ingest, *stopped.requests, TakeStop{&stopped.stop, source.get_token()});
  EXPECT_EQ(stopped.items(), std::vector<std::string>{});
}

// Scripts what the arbiter returns and checks the notice for the winner, the reason sent with the
// words, and when an error leads to the warming wait.
TEST(TakeFinish, TheArbiterFinishNamesTheWinnerAndLandsItsTail) {
  struct Scripted {
    FinishResult result;
    std::string winner;
    bool promoted;
    bool budget_exceeded;
  };
  struct Case {
    const char* name;
    Scripted outcome;
    bool ready;
    // Handed over in outcome.running, as a finisher that had not answered when the arbiter gave
    // up.
    std::optional<FinishResult> waiter_result;  // a "parakeet" finisher still running, with what it sends
    std::vector<std::string> items;
    std::vector<std::string> notices;
  };
  const auto outcome = [](FinishResult result, std::string winner, bool promoted, bool budget) {
    return Scripted{std::move(result), std::move(winner), promoted, budget};
  };
  // The promoted case sets both flags: the notice names the promotion, while the words still carry
  // the budget reason. In the last two cases a waiter has words queued, but only the one with the
  // engine not ready reads them. With the engine ready the error is final, and the queued words
  // are not used.
  const std::vector<Case> cases = {
      {"the cloud wins",
       outcome(std::vector{timed_word("hi", 0, 300)}, "scribe-realtime", false, false),
       true,
       std::nullopt,
       {"words [hi] scribe-realtime/-", "boundary 300", "done 7 Landed"},
       {}},
      {"the budget ran out: the shadow's words",
       outcome(std::vector{timed_word("hi", 0, 300)}, "parakeet", false, true),
       true,
       std::nullopt,
       {"words [hi] parakeet/streaming finish budget exceeded", "boundary 300", "done 7 Landed"},
       {"cloud_budget_miss: cloud final unavailable \u2014 used parakeet", "local_covered: used local recognition"}},
      {"the shadow was promoted",
       outcome(std::vector{timed_word("hi", 0, 300)}, "parakeet", true, true),
       true,
       std::nullopt,
       {"words [hi] parakeet/streaming finish budget exceeded", "boundary 300", "done 7 Landed"},
       {"local_promoted: cloud final unavailable \u2014 used parakeet", "local_covered: used local recognition"}},
      {"stable words",
       outcome(std::vector{timed_word("hi", 0, 300)}, "arbiter-stable", false, false),
       true,
       std::nullopt,
       {"words [hi] arbiter-stable/-", "boundary 300", "done 7 Landed"},
       {"cloud_unavailable: cloud final unavailable \u2014 used arbiter-stable"}},
      {"an error while the local engine loads: the warming wait",
       outcome(make_error(std::string("arbiter: neither stream finished and no stable words were emitted")), "parakeet",
               false, true),
       false,
       std::vector{timed_word("late", 0, 300)},
       {"pending 7 finishing locally \u2014 the speech engine is still warming",
        "words [late] parakeet/landed after engine warm-up", "boundary 300", "done 7 Landed"},
       {"cloud_budget_miss: cloud final unavailable \u2014 used parakeet", "local_covered: used local recognition"}},
      {"an error with the engine ready",
       outcome(make_error(std::string("arbiter: neither stream finished")), "scribe-realtime", false, false),
       true,
       std::vector{timed_word("late", 0, 300)},
       {"failed arbiter: neither stream finished", "done 7 Failed stt backend: arbiter: neither stream finished"},
       {"both_failed: recognition failed \u2014 nothing landed"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinishRig rig;
    rig.readiness->set(c.ready);
    ArbiterOutcome scripted;
    scripted.result = c.outcome.result;
    scripted.winner = c.outcome.winner;
    scripted.promoted = c.outcome.promoted;
    scripted.budget_exceeded = c.outcome.budget_exceeded;
    if (c.waiter_result) scripted.running.push_back(rig.waiter("parakeet", *c.waiter_result));
    // The outcome holds receivers, which are moved, while the finish hook has to be copyable. The
    // hook therefore shares the outcome and moves it out on its one call.
    auto shared = std::make_shared<ArbiterOutcome>(std::move(scripted));
    // The hook ignores both sessions, so their empty results play no part in the outcome.
    auto arbiter = std::make_unique<test::FakeArbiter>(
        ArbiterSettings{}, rig.session(std::vector<SttWord>{}), rig.session(std::vector<SttWord>{}),
        [shared](std::unique_ptr<StreamingSession>, std::unique_ptr<StreamingSession>) { return std::move(*shared); },
        rig.record);
    FinishContext ctx = rig.ctx();
    finish_arbiter(std::move(arbiter), 7, ctx);
    EXPECT_EQ(rig.items(), c.items);
    EXPECT_EQ(rig.journal.notices(), c.notices);
    // The rig's stats are left at their defaults, so the local budget stays at 750 ms and the
    // arbiter's own deadline is the longer one.
    EXPECT_TRUE(rig.record->contains("hard deadline 2600")) << "4 x (400 + 250) ms";
    // An assertion instead of an expectation, because the next check reads the first line and must
    // not run on an empty list.
    ASSERT_FALSE(rig.journal.lines().empty());
    // took_ms is zero because the manual clock does not move while the fake arbiter finishes.
    EXPECT_EQ(rig.journal.lines()[0],
              "streaming_final: winner=" + c.outcome.winner + " promoted=" + (c.outcome.promoted ? "true" : "false") +
                  " budget_exceeded=" + (c.outcome.budget_exceeded ? "true" : "false") + " stable=0 took_ms=0");
  }
}

// Runs the single and early finishes through one table, since they share the deadline and the
// finisher thread and differ in notices, reason and the treatment of live words.
TEST(TakeFinish, SingleAndEarlyFinishesInTimeOrOutOfTime) {
  struct Case {
    const char* name;
    bool early;
    bool in_time;
    LandedWords landed;
    bool ready;
    std::vector<std::string> items;
    std::vector<std::string> notices;
    std::vector<std::string> lines;
  };
  // Expected first in both early cases, as the notice goes out before the finish has a result.
  const std::string released = "cloud_unavailable: released before the cloud stream opened \u2014 finishing locally";
  // In the case with landed words the scripted word would be new, its middle at 150 lying after
  // the landed end of 100. It is still not sent, because the finish settles on the live words once
  // time runs out. The loading case uses the same timeout but ends in the warming wait, where the
  // same finisher's result lands after all.
  const std::vector<Case> cases = {
      {"single in time",
       false,
       true,
       {},
       true,
       {"words [hi] parakeet/-", "boundary 300", "done 7 Landed"},
       {"local_covered: used local recognition"},
       {}},
      {"single out of time with landed words",
       false,
       false,
       {1, 100},
       true,
       {"done 7 LandedWithNote the finish ran out of time \u2014 the tail may be missing"},
       {},
       {"streaming_final: single-stream finish blew the budget \u2014 stable words stand"}},
      {"single out of time with nothing landed",
       false,
       false,
       {},
       true,
       {"done 7 Failed parakeet finish exceeded its budget"},
       {"both_failed: recognition failed \u2014 nothing landed"},
       {}},
      {"single out of time while the engine loads",
       false,
       false,
       {},
       false,
       {"pending 7 finishing locally \u2014 the speech engine is still warming",
        "words [hi] parakeet/landed after engine warm-up", "boundary 300", "done 7 Landed"},
       {"local_covered: used local recognition"},
       {}},
      {"early in time",
       true,
       true,
       {},
       true,
       {"words [hi] parakeet/released before the cloud stream opened", "boundary 300", "done 7 Landed"},
       {released, "local_covered: used local recognition"},
       {}},
      {"early out of time",
       true,
       false,
       {},
       true,
       {"done 7 Failed local finish exceeded its budget"},
       {released, "both_failed: recognition failed \u2014 nothing landed"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FinishRig rig;
    rig.forward.landed = c.landed;
    rig.readiness->set(c.ready);
    // Decides whether the bounded wait hands over the finisher's result or reports that time ran
    // out, so no case depends on how fast the thread is.
    rig.manual.results_in_time = c.in_time;
    // The finisher has surely answered by the warming wait's first pause.
    rig.manual.on_pause = [&rig](int) { rig.threads.stop_and_join(); };
    FinishContext ctx = rig.ctx();
    if (c.early)
      finish_early(rig.session(std::vector{timed_word("hi", 0, 300)}), 7, ctx);
    else
      finish_single(rig.session(std::vector{timed_word("hi", 0, 300)}), "parakeet", 7, ctx);
    EXPECT_EQ(rig.items(), c.items);
    EXPECT_EQ(rig.journal.notices(), c.notices);
    EXPECT_EQ(rig.journal.lines(), c.lines);
    // One entry proves that the finish waited on the result only once. The warming wait polls and
    // pauses instead, so it adds none.
    EXPECT_EQ(rig.manual.waits, std::vector<milliseconds>{milliseconds(1'600)}) << "max(4 x 400 ms, 750 ms)";
  }
}

// Checks the base, the whole-number division and the cap: no audio gives 750 ms; 160,000 samples
// add 833 for 1583 ms; 3,200,000 samples would give 17,416 ms and are held at 12,000.
TEST(TakeFinish, TheLocalBudgetGrowsWithTheAudioUpToTwelveSeconds) {
  EXPECT_EQ(local_finish_budget({0, 0, false}), milliseconds(750));
  EXPECT_EQ(local_finish_budget({0, 160'000, false}), milliseconds(1'583));
  EXPECT_EQ(local_finish_budget({0, 3'200'000, false}), milliseconds(12'000));
}

}  // namespace
}  // namespace quillon
