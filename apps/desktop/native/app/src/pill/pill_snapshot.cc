#include "pill/pill_snapshot.h"

#include "records/json_writer.h"

namespace quillon {

std::optional<std::string> pill_snapshot_payload(const PillState& pill) {
  if (!pill.engine) return std::nullopt;
  return "{\"formed\":" + json_text(pill.engine->formed_text()) + ",\"kind\":\"doc\"}";
}

void emit_pill_snapshot(const Application& app) {
  std::optional<std::string> payload = pill_snapshot_payload(*app.state().pill->lock());
  if (payload) (void)app.windows().emit_to("pill", "pill", *payload);
}

}  // namespace quillon
