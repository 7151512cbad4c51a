/*
 * Compares the command's name with the known ones in turn; the first match answers, and a name
 * that fits none gets an error reply. A reply is a flag and a text, which is JSON on success and a
 * plain message on failure. Commands with arguments check them before they call into the pill, so
 * a malformed call changes nothing there.
 */
#include "program/invoke.h"

#include <nlohmann/json.hpp>

#include <string>

#include "pill/finish_request.h"
#include "pill/pill_card_state.h"
#include "pill/pill_environment.h"
#include "pill/pill_selftest.h"
#include "publishing/publish.h"
#include "records/json_value_reader.h"
#include "records/json_writer.h"
#include "setup_status/model_setup.h"
#include "listening/listening.h"
#include "target_apps/mic_permission.h"

namespace quillon {

platform::CommandReply invoke_handler(const Application& app, std::string_view command, std::string_view args_json) {
  if (command == "get_doc") {
    Result<std::string> doc = get_doc(app);
    if (!doc) return {false, doc.error()};
    return {true, std::move(doc).value()};
  }
  if (command == "model_setup_status") return {true, model_setup_status_json(app)};
  if (command == "toggle_listening") {
    Result<bool> toggled = start_or_stop_listening(app);
    if (!toggled) return {false, toggled.error()};
    // Two different truths meet here: the reply's flag says that the toggle worked, the text which
    // value it returned. A toggle that yields false is therefore still a successful reply, with
    // the text "false".
    return {true, *toggled ? "true" : "false"};
  }
  if (command == "request_mic_access") {
    // Answered here rather than on a worker: this desktop's request never waits for a person, and with
    // a prompt already up it only reads the status.
    const std::string answer = json_text(std::string(mic_permission_name(request_mic_access(system_mic_access()))));
    (void)app.windows().emit_to("main", "mic_access", answer);
    // The reply repeats the JSON of the event, so the caller has its answer even if the event
    // could not be sent.
    return {true, answer};
  }
  if (command == "pill_send" || command == "pill_discard") {
    pill_finish_request(app, program_pill_environment(),
                        command == "pill_send" ? FinishKind::Commit : FinishKind::Discard, std::nullopt);
    return {true, "null"};
  }
  if (command == "pill_set_card_open") {
    // With exceptions off, unreadable text parses to a discarded value, which is not an object.
    // Broken JSON, [] and {"open": 1} thus all end in the error below, and the later read of the
    // bool can't throw.
    const nlohmann::json args = nlohmann::json::parse(args_json, nullptr, /*allow_exceptions=*/false);
    if (!args.is_object() || !args.contains("open") || !args["open"].is_boolean())
      return {false, "command pill_set_card_open needs {\"open\": true or false}"};
    set_pill_card_open(app, program_pill_environment(), args["open"].get<bool>());
    return {true, "null"};
  }
  if (command == "pill_command") {
    const nlohmann::json args = nlohmann::json::parse(args_json, nullptr, /*allow_exceptions=*/false);
    if (!args.is_object() || !args.contains("text")) return {false, "command pill_command missing required key text"};
    const Result<std::string> text = parse_json_value<std::string>(args["text"]);
    if (!text) return {false, "invalid args `text` for command `pill_command`: " + text.error()};
    run_pill_command(app, program_pill_environment(), *text);
    return {true, "null"};
  }
  return {false, "command " + std::string(command) + " not found"};
}

}  // namespace quillon
