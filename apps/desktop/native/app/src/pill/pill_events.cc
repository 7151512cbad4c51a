/*
 * Builds small JSON payloads and sends them to the windows as "pill" events. A general event goes
 * to the pill window alone with JSON the caller has prepared, whereas a hint is wrapped here and
 * broadcast to all windows.
 */
#include "pill/pill_events.h"

#include "records/json_writer.h"

namespace quillon {

void emit_pill_event(const Application& app, std::string_view payload_json) {
  (void)app.windows().emit_to("pill", "pill", payload_json);
}

void emit_pill_hint(const Application& app, std::string_view message) {
  (void)app.windows().emit_all("pill", pill_message_payload("hint", message));
}

std::string pill_kind_payload(std::string_view kind) {
  JsonWriter w;
  w.begin_object().key("kind").string_value(kind).end_object();
  return w.take();
}

std::string pill_message_payload(std::string_view kind, std::string_view message) {
  JsonWriter w;
  w.begin_object().key("kind").string_value(kind).key("message").string_value(message).end_object();
  return w.take();
}

}  // namespace quillon
