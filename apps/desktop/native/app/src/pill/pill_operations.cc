#include "pill/pill_operations.h"

namespace quillon {

namespace {

// The program summons no pill take yet (nothing sets a phase other than Idle), so every entry answers
// as for a take that has moved on.
class IdlePillOperations final : public PillOperations {
 public:
  std::optional<PostIngestSnapshot> emit_post_ingest_snapshot(const Application&, std::optional<PillOrigin>) override {
    return std::nullopt;
  }
  void deliver_pill_notices(const Application&, const std::vector<Outcome>&, std::optional<PillOrigin>) override {}
  bool pill_finalize(const Application&, FinishKind, AttemptId, std::optional<FlushId>, bool) override { return false; }
  void finalize_and_signal(const Application&, FinishKind, AttemptId, FlushId) override {}
  void pill_backend_failed(const Application&, AttemptId, FlushId, const std::string&, const std::string&) override {}
  void start_paragraph_autocommit(const Application&, const PillGrace&) override {}
  void start_engine_await(const Application&, AttemptId, FlushId, FinishKind) override {}
};

}  // namespace

PillOperations& pill_operations() {
  static IdlePillOperations operations;
  return operations;
}

}  // namespace quillon
