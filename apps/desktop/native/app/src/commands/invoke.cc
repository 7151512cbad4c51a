/*
 * Answers a command given by name with a JSON text or an error text. The name is compared with
 * each known one in turn, the matching branch calls into the application, and an unmatched name
 * gets an error reply that quotes it.
 */
#include "commands/invoke.h"

#include <string>

#include "pill/finish_request.h"
#include "pill/pill_environment.h"
#include "publishing/publish.h"
#include "setup_status/model_setup.h"
#include "startup/listening.h"

namespace quillon {

platform::CommandReply invoke_handler(const Application& app, std::string_view command, std::string_view) {
  if (command == "get_doc") {
    Result<std::string> doc = get_doc(app);
    if (!doc) return {false, doc.error()};
    return {true, std::move(doc).value()};
  }
  if (command == "model_setup_status") return {true, model_setup_status_json(app)};
  if (command == "toggle_listening") {
    Result<bool> toggled = start_or_stop_listening(app);
    if (!toggled) return {false, toggled.error()};
    return {true, *toggled ? "true" : "false"};
  }
  // Both commands share one call and differ only in the finish kind. The reply carries no result
  // of the request.
  if (command == "pill_send" || command == "pill_discard") {
    pill_finish_request(app, program_pill_environment(),
                        command == "pill_send" ? FinishKind::Commit : FinishKind::Discard, std::nullopt);
    return {true, "null"};
  }
  return {false, "command " + std::string(command) + " not found"};
}

}  // namespace quillon
