// The ingest thread's neighbours in this program.
#include <chrono>

#include "commands/builtin_values.h"
#include "config/environment.h"
#include "hotkey_channel/hotkey_channel.h"
#include "ingest/ingest_loop.h"
#include "logging/log_line.h"
#include "target_apps/clipboard.h"
#include "tray/tray_title.h"

namespace quillon {

IngestNeighbours program_ingest_neighbours() {
  IngestNeighbours n;
  n.pill = &pill_operations();
  n.regions = &region_operations();
  n.outcomes = &session_outcome_handlers();
  n.clipboard = &clipboard_reader();
  // The id is loaded at each call instead of being copied here, so a change made after this struct
  // was built is seen.
  n.current_listen_id = [] { return listen_id().load(); };
  n.update_tray_status = [](const Application& app, std::string_view title) { update_tray_status(app, title); };
  n.send_hotkey = send_hotkey_command;
  n.log = log_line;
  n.clock = [] { return std::chrono::steady_clock::now(); };
  n.local_time = local_now;
  // Only the presence of a value counts, not what it says. It is read once, so a later change
  // doesn't reach a struct already built.
  n.trace = env_text("QUILLON_TRACE").has_value();
  return n;
}

}  // namespace quillon
