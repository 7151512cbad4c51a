#include "lens/lens_restart.h"

#include <optional>
#include <utility>

#include "lens/lens_text.h"
#include "pill/pill_snapshot.h"
#include "pill/pill_summon.h"

namespace quillon {
namespace {

// What the restart starts from, read under "pill lock".
struct LensTake {
  AttemptId attempt = 0;
  LensRead capture;
  std::optional<FrontApp> front_app;
};

std::optional<LensTake> open_lens_take(const PillState& pill) {
  if (pill.phase != PillPhase::Open || !pill.take || !pill.take->lens_capture) return std::nullopt;
  return LensTake{pill.attempt, *pill.take->lens_capture, pill.take->front_app};
}

}  // namespace

void pill_lens_restart(const Application& app, const PillEnvironment& env) {
  AppState& state = app.state();
  auto macros = state.session->lock()->user_macros;
  const std::optional<LensTake> lens = open_lens_take(*state.pill->lock());
  if (!lens) return;
  const std::optional<LensOriginal> original = lens_original_of(lens->capture);
  if (!original) return;

  // Built with no pill lock held: the settings and the store are each locked alone.
  Engine engine = build_take_engine(app, std::move(macros), lens->front_app);
  for (const std::string& line : original->normalized) engine.push_typed_text(line);
  engine.lens_original_formed = lens_original_formed(*original);
  {
    auto pill = state.pill->lock();
    // The take moved on meanwhile (sent, discarded, another take): it keeps its own buffer.
    const std::optional<LensTake> now = open_lens_take(*pill);
    if (!now || now->attempt != lens->attempt || now->capture != lens->capture) return;
    PillState::Take& take = *pill->take;
    take.token_watermark = engine.tokens.size();
    take.engine = std::move(engine);
    take.committed_paragraphs = 0;
    take.committed_texts.clear();
    take.grace_pending = false;
  }
  env.log("lens_started_over");
  env.docards->pill_cancel_docard(app);
  emit_pill_snapshot(app);
}

}  // namespace quillon
