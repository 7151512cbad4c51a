/*
 * Checks the ids it is given, reads the store or the live engine under short locks, and shapes the
 * answers as JSON text. Changes of the live session go through start_fresh_session and
 * switch_to_session, so saving, swapping and publishing keep one order whoever asks. Deleting the
 * live session therefore starts a fresh one first and removes the stored rows second.
 */
#include "sessions/session_commands.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>
#include <variant>
#include <vector>

#include "captures/captures.h"
#include "records/json_writer.h"
#include "sessions/session_install.h"
#include "sessions/tutorial_sandbox.h"

namespace quillon {
namespace {

// Empty text is refused too, which is what makes is_session_id reject "s-", "s--1" and "s-1-".
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The kind names event_info answers, in the order of EventKind.
constexpr std::string_view kEventKindTitles[] = {"Op",     "Marker", "BlockOpen", "BlockClose", "Scratch",
                                                 "Undo",   "Redo",   "Confirm",   "Variable",   "Flow"};

// The language-model diff of an op as JSON; null when there is none or it is not JSON.
nlohmann::ordered_json diff_of(const OpPayload& op) {
  if (!op.t3 || !op.t3->diff) return nullptr;
  // With exceptions off, a parse error gives a discarded value instead of a throw. It has to
  // become null, since a discarded value does not dump as valid JSON.
  nlohmann::ordered_json diff = nlohmann::ordered_json::parse(*op.t3->diff, nullptr, /*allow_exceptions=*/false);
  if (diff.is_discarded()) return nullptr;
  return diff;
}

}  // namespace

bool is_session_id(std::string_view id) {
  if (id == kPracticeSessionId || id == kCapturesSessionId) return true;
  if (!id.starts_with("s-")) return false;
  id.remove_prefix(2);
  // Only the first dash splits: "s-1-2-3" leaves "2-3" as the second half, which fails on its own
  // dash.
  const std::size_t dash = id.find('-');
  if (dash == std::string_view::npos) return all_digits(id);
  return all_digits(id.substr(0, dash)) && all_digits(id.substr(dash + 1));
}

Status new_session(const Application& app, DocardOperations& docards) { return start_fresh_session(app, docards); }

Result<std::string> sessions_list(const Application& app) {
  AppState& state = app.state();
  // A copy, so the id lock is released before the store lock is taken.
  const std::string live = *state.id->lock();
  QUILLON_TRY_ASSIGN(const std::vector<SessionRow> rows, state.store->lock()->list_session_rows());
  JsonWriter w;
  w.begin_array();
  for (const SessionRow& row : rows) {
    if (row.id == kPracticeSessionId) continue;
    w.begin_object()
        .key("id")
        .string_value(row.id)
        .key("created_at")
        .signed_value(row.created_at)
        .key("preview")
        .string_value(row.preview)
        .key("current")
        .bool_value(row.id == live)
        .end_object();
  }
  w.end_array();
  return w.take();
}

Status open_session(const Application& app, DocardOperations& docards, std::string_view id) {
  if (!is_session_id(id)) return make_error("not a session id: " + std::string(id));
  return switch_to_session(app, docards, id);
}

Status delete_session(const Application& app, DocardOperations& docards, std::string_view id) {
  AppState& state = app.state();
  // Starting the fresh session saves the outgoing one, so the delete must come after it or that
  // save would write the rows again.
  if (*state.id->lock() == id) QUILLON_TRY(start_fresh_session(app, docards));
  return state.store->lock()->delete_session(id);
}

Result<std::string> event_info(const Application& app, std::uint64_t seq) {
  nlohmann::ordered_json info;
  {
    // Held for the whole block because `found` and `op` point into the live event list; `info`
    // holds copies, so the dump can run after the lock is gone.
    auto session = app.state().session->lock();
    const auto found = std::find_if(session->events.begin(), session->events.end(),
                                    [seq](const Event& event) { return event.seq == seq; });
    if (found == session->events.end()) return std::string("null");
    if (const auto* op = std::get_if<OpPayload>(&found->payload.value)) {
      info["function"] = op->function;
      info["tier"] = op->tier;
      info["scope"] = op->scope_phrase;
      info["diff"] = diff_of(*op);
    } else {
      // Indexed by the kind's number, so the table needs a title at the matching position for each
      // kind that can reach this line.
      info["function"] = std::string(kEventKindTitles[static_cast<std::size_t>(found->kind)]);
      info["tier"] = 2;
    }
  }
  // Compact output; the replace handler turns invalid UTF-8 into the replacement character where
  // the default would throw.
  return info.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quillon
