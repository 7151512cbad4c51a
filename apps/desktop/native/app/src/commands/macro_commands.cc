/*
 * Lists and deletes the macros of the live session. Both commands work under the session lock, and
 * a deletion that removed something is followed by a request to save.
 */
#include "commands/macro_commands.h"

#include <utility>
#include <vector>

#include "persistence/persist.h"
#include "records/json_writer.h"
#include "registry/render_calls.h"

namespace quillon {

Result<std::string> macros_list(const Application& app) {
  std::vector<std::pair<std::string, std::string>> macros;
  {
    // Rendering needs the session's registry, so it happens under the lock. The block ends before
    // the JSON is written, which frees the session early.
    auto session = app.state().session->lock();
    for (const auto& [name, calls] : session->user_macros)
      macros.emplace_back(name, render_calls_as_words(session->registry, calls));
  }
  JsonWriter w;
  w.begin_array();
  for (const auto& [name, chain] : macros) {
    w.begin_object();
    w.key("name").string_value(name);
    w.key("chain").string_value(chain);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

Result<bool> macro_delete(const Application& app, std::string_view name) {
  // The lock ends with this statement, before the save is requested.
  const bool removed = app.state().session->lock()->user_macros.erase(std::string(name)) > 0;
  if (removed) request_persist(app);
  return removed;
}

}  // namespace quillon
