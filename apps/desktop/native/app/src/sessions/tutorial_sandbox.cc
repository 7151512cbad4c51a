/*
 * Moves the user into the practice session and back out. Entering installs a seeded engine
 * together with a store step that writes the practice rows and remembers which session was live;
 * leaving uses that memory to choose where to go and clears it once the switch has worked. The
 * remembered id, id_before_practice, is read and written under the session lock.
 */
#include "sessions/tutorial_sandbox.h"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "captures/captures.h"
#include "persistence/persist.h"
#include "sessions/session_install.h"

namespace quillon {
namespace {

// The practice engine as the seed asks; the outcomes of the section commands are dropped.
Engine seeded_practice(const Application& app, std::string_view seed) {
  Engine engine = configured_engine(app);
  // A seed other than the two named here gives an empty practice session.
  if (seed == "memo") {
    for (std::string_view paragraph : kPracticeParagraphs) engine.push_typed_text(paragraph);
  } else if (seed == "memo_named") {
    for (std::size_t i = 0; i < kPracticeParagraphs.size(); ++i) {
      // Paragraph i goes into section i, so there must be at least as many section names as
      // paragraphs.
      const std::string section(kPracticeSections[i]);
      (void)engine.run_command("begin " + section);
      engine.push_typed_text(kPracticeParagraphs[i]);
      (void)engine.run_command("close " + section);
    }
  }
  return engine;
}

// The session tutorial_leave opens: the remembered one while it is stored, else the newest ordinary
// one; none: a new session.
Result<std::optional<std::string>> session_to_return_to(AppState& state, const std::optional<std::string>& remembered) {
  QUILLON_TRY_ASSIGN(const std::vector<SessionRow> rows, state.store->lock()->list_session_rows());
  if (remembered) {
    for (const SessionRow& row : rows) {
      // Any stored id counts here, so a remembered "captures" is opened again, while the fallback
      // below passes over it.
      if (row.id == *remembered) return remembered;
    }
  }
  for (const SessionRow& row : rows) {
    // The rows come newest first, so the first match is the newest ordinary session.
    if (row.id != kPracticeSessionId && row.id != kCapturesSessionId) return std::optional<std::string>(row.id);
  }
  return std::optional<std::string>();
}

}  // namespace

Status tutorial_sandbox(const Application& app, DocardOperations& docards, std::string_view seed) {
  persist_outgoing_session(app);
  AppState& state = app.state();
  const std::string practice(kPracticeSessionId);
  return install_session(app, docards, seeded_practice(app, seed), practice,
                         [&](Store& store, const Engine& incoming) -> Status {
                           QUILLON_TRY(store.ensure_session(practice, unix_seconds_now()));
                           QUILLON_TRY(store.replace_session(practice, incoming));
                           // "session lock" is held here.
                           std::string live = *state.id->lock();
                           // The swap has not happened yet, so this is still the outgoing id.
                           // Restarting from within practice keeps the earlier memory: entered
                           // from "s-5" and then seeded again, it still returns to "s-5".
                           if (live != practice) state.id_before_practice = std::move(live);
                           return ok_status();
                         });
}

Status tutorial_leave(const Application& app, DocardOperations& docards) {
  AppState& state = app.state();
  std::optional<std::string> remembered;
  {
    // The lock covers only the check and the copy, because install_session takes the same lock
    // during the switch below.
    auto session = state.session->lock();
    if (*state.id->lock() != kPracticeSessionId) return ok_status();
    remembered = state.id_before_practice;
  }
  QUILLON_TRY_ASSIGN(const std::optional<std::string> target, session_to_return_to(state, remembered));
  // A failure returns before the reset, so a second try to leave still knows the remembered
  // session.
  QUILLON_TRY(target ? switch_to_session(app, docards, *target) : start_fresh_session(app, docards));
  auto session = state.session->lock();
  state.id_before_practice.reset();
  return ok_status();
}

}  // namespace quillon
