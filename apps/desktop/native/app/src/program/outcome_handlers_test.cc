#include "commands/outcome_handlers.h"

#include <gtest/gtest.h>

#include "app_base_testing/app_fixture.h"

namespace quillon {
namespace {

// The program's handler over the recording window sink: a send request hides nothing (there is no
// shell) but clears the main-window flag and starts one paste-back worker per list, however many
// requests it holds; the workers are stopped in their wait before they paste anything.
TEST(ProgramOutcomeHandlers, SendRequestsSendTheSessionToThePreviousAppOncePerList) {
  test::AppFixture fixture;
  SessionOutcomeHandlers& handlers = session_outcome_handlers();
  const Outcome send{Outcome::SendRequested{}};
  struct Case {
    const char* name;
    const char* session_text;  // pushed before the list; null for none
    std::vector<Outcome> outcomes;
    bool shown_after;
    std::size_t workers_after;
  };
  const Case cases[] = {
      {"an empty session sends nothing", nullptr, {send}, true, 0},
      {"a list without a send request", "hello there", {Outcome{Outcome::Applied{{1}}}}, true, 0},
      {"two requests in one list send once", nullptr, {send, Outcome{Outcome::Applied{{2}}}, send}, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.session_text != nullptr) fixture.state->session->lock()->push_typed_text(c.session_text);
    handlers.apply_outcome_side_effects(*fixture.app, c.outcomes);
    EXPECT_EQ(fixture.state->main_window_shown->load(), c.shown_after);
    EXPECT_EQ(fixture.app->workers().size(), c.workers_after);
  }
  fixture.app->join_workers();
}

}  // namespace
}  // namespace quillon
