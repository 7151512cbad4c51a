/*
 * Carries out the library and template commands against the store and brings the engines in line
 * with it. A write goes to the store first, and the reload follows only when that succeeded. Names
 * are normalised on setting and creating but not on deleting, so a caller has to delete by the
 * stored form.
 */
#include "commands/library_commands.h"

#include <algorithm>
#include <utility>

#include "engine_config/reload.h"
#include "logging/log_line.h"
#include "model/words.h"
#include "records/json_value_reader.h"
#include "records/json_writer.h"
#include "records/template_slot_json.h"

namespace quillon {
namespace {

// The form names are stored under: no white space around, lower case.
std::string library_name_form(std::string_view name) { return to_lower_full(trim_white_space(name)); }

}  // namespace

Result<std::string> globals_list(const Application& app) {
  // The lock is a temporary that ends with this statement, so the JSON is built without holding
  // the store.
  Result<std::vector<LibraryRow>> rows = app.state().store->lock()->list_globals();
  if (!rows) return make_error(rows.error());
  JsonWriter w;
  w.begin_array();
  for (const LibraryRow& row : *rows) {
    w.begin_object();
    w.key("name").string_value(row.name);
    w.key("content").string_value(row.content);
    w.key("share_ok").bool_value(row.share_ok);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

Status global_set(const Application& app, std::string_view name, std::string_view content, bool share_ok) {
  const std::string stored_name = library_name_form(name);
  if (stored_name.empty()) return make_error(std::string(kLibraryEntryNeedsName));
  QUILLON_TRY(app.state().store->lock()->upsert_global(stored_name, content, share_ok, unix_seconds_now()));
  // Comes after the store accepted the entry, and is logged again each time an entry is set as
  // shared.
  if (share_ok) log_line("telemetry: library_share_optin");
  reload_library_into_engines(app);
  return ok_status();
}

Status global_delete(const Application& app, std::string_view name) {
  QUILLON_TRY(app.state().store->lock()->delete_global(name));
  reload_library_into_engines(app);
  return ok_status();
}

Result<std::string> templates_list(const Application& app) {
  Result<std::vector<TemplateRow>> rows = app.state().store->lock()->list_templates();
  if (!rows) return make_error(rows.error());
  JsonWriter w;
  w.begin_array();
  for (const TemplateRow& row : *rows) {
    w.begin_object();
    w.key("name").string_value(row.name);
    w.key("slots");
    write_template_slots_json(w, row.slots);
    w.end_object();
  }
  w.end_array();
  return w.take();
}

Status template_delete(const Application& app, std::string_view name) {
  QUILLON_TRY(app.state().store->lock()->delete_template(name));
  reload_templates(app);
  return ok_status();
}

// Levels are not brought into range here: 255 passes and becomes 3 in template_create.
Result<std::vector<TemplateSlot>> read_template_slots(const nlohmann::json& value) {
  return parse_json_value<std::vector<TemplateSlot>>(value);
}

Status template_create(const Application& app, std::string_view name, std::vector<TemplateSlot> slots) {
  const std::string stored_name = library_name_form(name);
  if (stored_name.empty()) return make_error(std::string(kTemplateNeedsName));
  std::vector<TemplateSlot> kept;
  for (TemplateSlot& slot : slots) {
    // Normalising comes before the empty check, so a slot named with blanks only is dropped. Slots
    // with equal names are all kept, in their given order.
    slot.name = library_name_form(slot.name);
    if (slot.name.empty()) continue;
    slot.level = std::clamp<std::uint8_t>(slot.level, 1, 3);
    kept.push_back(std::move(slot));
  }
  // Checked after the loop, so a list whose slots were all dropped is refused like an empty one.
  if (kept.empty()) return make_error(std::string(kTemplateNeedsSlot));
  QUILLON_TRY(app.state().store->lock()->upsert_template(stored_name, kept, unix_seconds_now()));
  reload_templates(app);
  return ok_status();
}

}  // namespace quillon
