#include "pill/engine_await.h"

#include <chrono>
#include <stop_token>
#include <string>

#include "listening/millis_variable.h"
#include "pill/pill_events.h"
#include "pill/pill_finalize.h"

namespace quillon {
namespace {

// Beyond the ceiling, so that an engine that comes up right at the ceiling still gets to finish.
constexpr std::chrono::seconds kPastCeiling{5};

struct AwaitJob {
  AttemptId attempt = 0;
  FlushId flush = 0;
  FinishKind kind = FinishKind::Commit;
  PillInstant warming_since;  // the wait this job belongs to
};

void pill_await_engine(const Application& app, const PillEnvironment& env, const AwaitJob& job,
                       std::stop_token stop) {
  if (!env.sleep(stop, warming_ceiling() + kPastCeiling)) return;
  FlushId pending = 0;
  bool words_landed = false;
  {
    auto pill = app.state().pill->lock();
    if (pill->attempt != job.attempt || !pill->take || !pill->take->pending_flush ||
        *pill->take->pending_flush < job.flush || pill->take->warming_since != job.warming_since ||
        !pill_is_active(pill->phase)) {
      return;
    }
    const PillState::Take& take = *pill->take;
    pending = *take.pending_flush;
    words_landed = take.engine && take.engine->tokens.size() > take.token_watermark;
  }
  const std::string base(kEngineNeverReady);
  if (!words_landed) {
    pill_backend_failed(app, env, job.attempt, pending, base, base + " \u2014 dictate again, or press Esc to dismiss");
    return;
  }
  emit_pill_event(app, pill_message_payload("hint", base + " \u2014 keeping the words that landed"));
  finalize_and_signal(app, env, job.kind, job.attempt, pending);
}

}  // namespace

void start_engine_await(const Application& app, const PillEnvironment& env, AttemptId attempt, FlushId flush,
                        FinishKind kind) {
  AwaitJob job;
  job.attempt = attempt;
  job.flush = flush;
  job.kind = kind;
  {
    auto pill = app.state().pill->lock();
    // A take that moved on before the wait began has nothing to wait for.
    if (pill->attempt != attempt || !pill->take || !pill->take->warming_since) return;
    job.warming_since = *pill->take->warming_since;
  }
  (void)app.workers().start("", "failed to spawn thread", [&app, &env, job](std::stop_token stop) {
    pill_await_engine(app, env, job, std::move(stop));
  });
}

}  // namespace quillon
