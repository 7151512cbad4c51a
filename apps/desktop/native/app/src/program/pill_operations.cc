/*
 * Offers the pill's functions to the ingest side as one object, each call passed on with the
 * program's environment added. The object keeps no data, so what links the calls of one finish is
 * the attempt and flush ids that the caller hands in.
 */
#include "pill_interface/pill_operations.h"

#include "pill/engine_await.h"
#include "pill/paragraph_post.h"
#include "pill/pill_environment.h"
#include "pill/pill_finalize.h"
#include "pill/pill_notices.h"
#include "pill/pill_snapshot.h"

namespace quillon {
namespace {

// The ingest thread's side of the pill, in the program's environment.
class ProgramPillOperations final : public PillOperations {
 public:
  std::optional<PostIngestSnapshot> emit_post_ingest_snapshot(const Application& app,
                                                              std::optional<PillOrigin> origin) override {
    return post_ingest_snapshot(app, program_pill_environment(), origin);
  }
  void deliver_pill_notices(const Application& app, const std::vector<Outcome>& outcomes,
                            std::optional<PillOrigin> origin) override {
    // The qualified name is needed: inside the class the plain one finds this member, whose
    // parameters don't fit, and the free function is not considered.
    quillon::deliver_pill_notices(app, program_pill_environment(), outcomes, origin);
  }
  // The flush may be absent here, whereas `finalize_and_signal` requires one.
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
  void start_paragraph_autocommit(const Application& app, const PillGrace& grace) override {
    quillon::start_paragraph_autocommit(app, program_pill_environment(), grace);
  }
  void start_engine_await(const Application& app, AttemptId attempt, FlushId flush, FinishKind kind) override {
    quillon::start_engine_await(app, program_pill_environment(), attempt, flush, kind);
  }
};

}  // namespace

// The ingest thread's services keep the address of this object, so it must stay in place while
// they are in use; a function-local static does so until the program exits.
PillOperations& pill_operations() {
  static ProgramPillOperations operations;
  return operations;
}

}  // namespace quillon
