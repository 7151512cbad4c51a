/*
 * Both functions read the session id and the listening flag first, then copy the folded session
 * into a DocState under the session lock. They build the JSON only after releasing it. publish_doc
 * also runs the state through the memory of the last publication, which may cut it to a tail, and
 * emits it; get_doc returns the whole.
 */
#include "publishing/publish.h"

#include <atomic>
#include <memory>
#include <utility>

#include "publishing/doc_state.h"

namespace quillon {
namespace {

// Listening as the main window shows it: the pill's own listening does not count.
bool main_window_listening(const AppState& state) {
  return state.listening->load(std::memory_order_relaxed) && !state.pill_listening->load(std::memory_order_relaxed);
}

std::string current_session_id(const AppState& state) { return *state.id->lock(); }

}  // namespace

void publish_doc(const Application& app) {
  AppState& state = app.state();
  const bool listening = main_window_listening(state);
  const std::string session_id = current_session_id(state);

  DocState doc;
  {
    auto session = state.session->lock();
    std::shared_ptr<const DocView> view = session->folded();
    doc = full_doc_state(*view, session->tokens, session_id, listening);
    {
      // Nested in the session lock, so concurrent publishers update the memory in the order in
      // which they folded the session.
      auto last = state.last_doc->lock();
      choose_publication_mode(doc, *last);
    }
  }

  Result<std::string> json = write_doc_state_json(doc);
  if (!json.ok()) return;
  (void)app.windows().emit_to("main", "doc", *json);
}

Result<std::string> get_doc(const Application& app) {
  AppState& state = app.state();
  const std::string session_id = current_session_id(state);
  const bool listening = main_window_listening(state);

  DocState doc;
  {
    auto session = state.session->lock();
    std::shared_ptr<const DocView> view = session->folded();
    doc = full_doc_state(*view, session->tokens, session_id, listening);
  }
  return write_doc_state_json(doc);
}

}  // namespace quillon
