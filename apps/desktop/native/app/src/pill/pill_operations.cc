#include "pill/pill_operations.h"

#include "ingest/ingest_loop.h"
#include "pill/pill_environment.h"
#include "pill/pill_finalize.h"
#include "pill/pill_snapshot.h"

namespace quillon {
namespace {

// The ingest thread's side of the pill. The snapshot after a batch carries the take's formed text;
// spoken notices, paragraph auto-commit and the wait for a warming engine are not run: a take ends
// through its keys, buttons and flush watchdog.
class ProgramPillOperations final : public PillOperations {
 public:
  std::optional<PostIngestSnapshot> emit_post_ingest_snapshot(const Application& app,
                                                              std::optional<PillOrigin> origin) override {
    auto pill = app.state().pill->lock();
    if (origin && (origin->listen_id != listen_id().load() || origin->attempt != pill->attempt ||
                   !pill_is_active(pill->phase))) {
      return std::nullopt;
    }
    std::optional<std::string> payload = pill_snapshot_payload(*pill);
    if (!payload) return std::nullopt;
    return PostIngestSnapshot{.payload_json = std::move(*payload)};
  }
  void deliver_pill_notices(const Application&, const std::vector<Outcome>&, std::optional<PillOrigin>) override {}
  bool pill_finalize(const Application& app, FinishKind kind, AttemptId attempt, std::optional<FlushId> flush,
                     bool from_watchdog) override {
    return quillon::pill_finalize(app, program_pill_environment(), kind, attempt, flush, from_watchdog);
  }
  void finalize_and_signal(const Application& app, FinishKind kind, AttemptId attempt, FlushId flush) override {
    quillon::finalize_and_signal(app, program_pill_environment(), kind, attempt, flush);
  }
  void pill_backend_failed(const Application& app, AttemptId attempt, FlushId flush, const std::string& error,
                           const std::string& message) override {
    quillon::pill_backend_failed(app, program_pill_environment(), attempt, flush, error, message);
  }
  void start_paragraph_autocommit(const Application&, const PillGrace&) override {}
  void start_engine_await(const Application&, AttemptId, FlushId, FinishKind) override {}
};

}  // namespace

PillOperations& pill_operations() {
  static ProgramPillOperations operations;
  return operations;
}

}  // namespace quillon
