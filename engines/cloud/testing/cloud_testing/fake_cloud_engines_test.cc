/*
 * Runs one table of cases against the fake cloud batch engine and the fake hedged engine, with a
 * stub as the local engine. Each case gets a fresh rig, prepares a script or breaker state, makes
 * its calls and compares the answer as text. The three engines share one log, so the expected call
 * lists also fix the order across engines. Delays advance a manual clock that the hedged engine
 * reads, so lateness is tested without waiting.
 */
#include "cloud_testing/fake_cloud_engines.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillon::test {
namespace {

using std::chrono::milliseconds;

// A local engine that answers the same words to every transcribe and records its calls.
class StubLocalEngine final : public SpeechEngine {
 public:
  explicit StubLocalEngine(std::shared_ptr<CallLog> log) : log_(std::move(log)) {}

  void set_answer(Result<std::vector<SttWord>> answer) { answer_ = std::move(answer); }

  // Ignores `offset_ms` when answering, so its words stay at 100-400 even for a call at offset
  // 5000. That shows whether the hedged engine passes local words through without moving them
  // again.
  Result<std::vector<SttWord>> transcribe(std::span<const float> samples, const std::optional<std::string>& prompt,
                                          std::uint64_t offset_ms) override {
    log_->record({"local", EngineOp::Transcribe, samples.size(), prompt, offset_ms});
    return answer_;
  }
  Result<std::string> transcribe_text(std::span<const float> samples,
                                      const std::optional<std::string>& prompt) override {
    log_->record({"local", EngineOp::TranscribeText, samples.size(), prompt, 0});
    return std::string("local text");
  }
  void warm() override { log_->record({"local", EngineOp::Warm, 0, std::nullopt, 0}); }
  // Unlike the other calls, this one and `take_fallback_notice` leave no log entry, so the call
  // lists can't show whether they reached the local engine.
  bool is_local() override { return LocalEngineConstants::is_local(); }
  std::optional<FallbackNotice> take_fallback_notice() override {
    return LocalEngineConstants::take_fallback_notice();
  }
  void probe() override { log_->record({"local", EngineOp::Probe, 0, std::nullopt, 0}); }

 private:
  std::shared_ptr<CallLog> log_;
  Result<std::vector<SttWord>> answer_ = std::vector<SttWord>{{"local", 100, 400, 0.8f}};
};

// Each word becomes "text@start-end/confidence" plus a trailing space, which expected answers must
// include. Cutting the confidence to three characters turns "0.800000" into "0.8".
std::string describe(const Result<std::vector<SttWord>>& words) {
  if (!words) return "error " + words.error();
  std::string out;
  for (const SttWord& w : *words)
    out += w.text + "@" + std::to_string(w.start_ms) + "-" + std::to_string(w.end_ms) + "/" +
           std::to_string(w.confidence).substr(0, 3) + " ";
  return out;
}
std::string describe(const Result<std::string>& text) { return text ? "text '" + *text + "'" : "error " + text.error(); }
std::string describe(bool b) { return b ? "true" : "false"; }
// The fields are joined with slashes, and "-" stands for a missing reason, as when the cloud's
// words win.
std::string describe(const std::optional<FallbackNotice>& notice) {
  if (!notice) return "no notice";
  return "notice " + std::to_string(notice->kind) + "/" + std::to_string(notice->number) + "/" + notice->engine + "/" +
         notice->reason.value_or("-");
}

// Both fakes over a stub local engine, one log for all three and one clock for the delays.
struct Rig {
  // The clock and log have default initializers, so both exist before this body passes them to the
  // engines. The waiter, reader and sink hold pointers into this rig, so it must stay where it was
  // built: a copy's engines would still use the first rig's clock.
  Rig() {
    batch = std::make_shared<FakeCloudBatchEngine>(CloudDirect{"key"},
                                                   FakeCloudBatchOptions{clock.waiter(), log});
    local = std::make_shared<StubLocalEngine>(log);
    hedged = std::make_shared<FakeHedgedCloudEngine>(
        batch, local, [this](std::string_view text) { sink_texts.emplace_back(text); },
        FakeHedgedOptions{milliseconds{1200}, clock.reader(), log});
  }

  ManualClock clock;
  std::shared_ptr<CallLog> log = std::make_shared<CallLog>();
  std::shared_ptr<FakeCloudBatchEngine> batch;
  std::shared_ptr<StubLocalEngine> local;
  std::shared_ptr<FakeHedgedCloudEngine> hedged;
  std::vector<std::string> sink_texts;
};

const std::vector<float> kSamples(32000, 0.0f);

struct Case {
  const char* name;
  std::function<void(Rig&)> prepare;
  std::function<std::string(Rig&)> call;
  std::string answer;
  std::vector<std::string> calls;  // across the hedged engine, the cloud and the local engine
  std::string notice;              // what the hedged engine hands out afterwards (once)
  std::vector<std::string> sink;
  // No case produces 77 itself, so finding it afterwards shows that the call left the provider
  // time alone.
  std::uint64_t provider_ms;       // the last provider time afterwards; it starts at 77
};

// The local engine is asked after the cloud even when the cloud's words win, so winning and losing
// cases share this list.
const std::vector<std::string> kHedgedDecode = {"hedged.transcribe", "cloud.transcribe", "local.transcribe"};

TEST(FakeCloudEngines, EachOperationAnswersAsTheEngineContractSays) {
  const auto transcribe = [](Rig& rig) { return describe(rig.hedged->transcribe(kSamples, "prompt", 5000)); };
  const auto cloud_says = [](CloudAnswer answer) { return [answer](Rig& rig) { rig.batch->script(answer); }; };
  const auto nothing = [](Rig&) {};
  // In the first case the word at 0-300 moves by 5000 to 5000-5300 and its scripted confidence 0.3
  // becomes 1.0. The late case uses 1201 ms because the budget check is strict: exactly 1200 would
  // still count as in time.
  const std::vector<Case> cases = {
      {"cloud words in time are used, moved by the offset, confidence 1",
       cloud_says(CloudAnswer::words({{"hi", 0, 300, 0.3f}}, milliseconds{400})), transcribe,
       "hi@5000-5300/1.0 ", kHedgedDecode, "notice 1/400/scribe-cloud/-", {}, 400},
      {"cloud later than the budget: local words",
       cloud_says(CloudAnswer::words({{"hi", 0, 300}}, milliseconds{1201})), transcribe, "local@100-400/0.8 ",
       kHedgedDecode, "notice 0/0/parakeet/cloud exceeded the 1200 ms budget — local result landed (late cloud discarded)",
       {}, 0},
      {"cloud error: local words", cloud_says(CloudAnswer::error("cloud: 503")), transcribe, "local@100-400/0.8 ",
       kHedgedDecode, "notice 0/0/parakeet/stt backend: cloud: 503", {}, 0},
      {"cloud heard nothing: local words", nothing, transcribe, "local@100-400/0.8 ", kHedgedDecode,
       "notice 0/0/parakeet/cloud returned an empty transcript — local result landed", {}, 0},
      {"the local engine's error comes back unchanged",
       [](Rig& rig) {
         // Both engines fail here: the local error becomes the answer, while the cloud error
         // survives only in the notice's reason.
         rig.batch->script(CloudAnswer::error("cloud: 503"));
         rig.local->set_answer(make_error(std::string("model: broken")));
       },
       transcribe, "error model: broken", kHedgedDecode, "notice 0/0/parakeet/stt backend: cloud: 503", {}, 0},
      {"breaker open: the sink is told, no cloud request",
       [](Rig& rig) { rig.hedged->set_breaker_open(true); }, transcribe, "local@100-400/0.8 ",
       {"hedged.transcribe", "local.transcribe"}, "notice 0/0/parakeet/cloud circuit open",
       {"cloud circuit open — local engine"}, 77},
      {"hedged transcribe_text is the local engine's", nothing,
       [](Rig& rig) { return describe(rig.hedged->transcribe_text(kSamples, std::nullopt)); }, "text 'local text'",
       {"hedged.transcribe_text", "local.transcribe_text"}, "no notice", {}, 77},
      {"hedged warm warms the cloud, then the local engine", nothing,
       [](Rig& rig) { rig.hedged->warm(); return std::string(); }, "",
       {"hedged.warm", "cloud.warm", "local.warm"}, "no notice", {}, 77},
      {"hedged is_local and probe are the cloud's", nothing,
       [](Rig& rig) { rig.hedged->probe(); return describe(rig.hedged->is_local()); }, "false",
       {"hedged.probe", "cloud.probe", "hedged.is_local", "cloud.is_local"}, "no notice", {}, 77},
      {"batch transcribe_text: empty text without a request", nothing,
       [](Rig& rig) {
         return describe(rig.batch->transcribe_text(kSamples, std::nullopt)) + " requests " +
                std::to_string(rig.batch->requests());
       },
       "text '' requests 0", {"cloud.transcribe_text"}, "no notice", {}, 77},
      {"batch: not local, no notice; warm and probe are requests", nothing,
       [](Rig& rig) {
         rig.batch->warm();
         rig.batch->probe();
         // Named locals fix the order of these two logged calls; as operands of one `+` chain they
         // could run in either order and break the expected list.
         const std::string local = describe(rig.batch->is_local());
         const std::string notice = describe(rig.batch->take_fallback_notice());
         return local + " " + notice + " requests " + std::to_string(rig.batch->requests());
       },
       "false no notice requests 2",
       {"cloud.warm", "cloud.probe", "cloud.is_local", "cloud.take_fallback_notice"}, "no notice", {}, 77},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    // The provider time is kept outside the rig, so without this reset a case would see the
    // previous one's value.
    set_last_provider_ms(77);
    c.prepare(rig);
    EXPECT_EQ(c.call(rig), c.answer);
    // Must be read before the notice is taken, because each `take_fallback_notice` adds its own
    // entry to the same log.
    EXPECT_EQ(rig.log->briefs(), c.calls);
    EXPECT_EQ(rig.sink_texts, c.sink);
    EXPECT_EQ(last_provider_ms(), c.provider_ms);
    EXPECT_EQ(describe(rig.hedged->take_fallback_notice()), c.notice);
    // The second take finds nothing because the first one emptied the stored notice.
    EXPECT_EQ(describe(rig.hedged->take_fallback_notice()), "no notice");
  }
}

}  // namespace
}  // namespace quillon::test
