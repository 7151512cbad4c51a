// The library entries (table globals) and the templates (table templates), shared by every session.
#include "store/store.h"

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "records/template_slot_json.h"

namespace quillon {
namespace {

// The column positions read in list_globals (0 name, 1 content, 2 share_ok) follow this select
// list, so both must change together.
constexpr const char* kListGlobalsSql = "SELECT name, content, share_ok FROM globals ORDER BY name";
// The conflict branch leaves created_at out, so an entry written again keeps the time of its first
// insert: "sig" saved at 100 and again at 300 still holds 100.
constexpr const char* kUpsertGlobalSql =
    "INSERT INTO globals (name, content, share_ok, created_at)\n"
    "         VALUES (?1, ?2, ?3, ?4)\n"
    "         ON CONFLICT(name) DO UPDATE SET content = ?2, share_ok = ?3";
constexpr const char* kDeleteGlobalSql = "DELETE FROM globals WHERE name = ?1";
constexpr const char* kListTemplatesSql = "SELECT name, slots_json FROM templates ORDER BY name";
// As with globals, a second write replaces slots_json and leaves the stored created_at alone.
constexpr const char* kUpsertTemplateSql =
    "INSERT INTO templates (name, slots_json, created_at) VALUES (?1, ?2, ?3)\n"
    "         ON CONFLICT(name) DO UPDATE SET slots_json = ?2";
constexpr const char* kDeleteTemplateSql = "DELETE FROM templates WHERE name = ?1";


// Runs a delete by name.
Status delete_named(sqlite3* db, const char* sql, std::string_view name) {
  // A name that matches no row is still a success, because a DELETE that touches nothing completes
  // normally.
  QUILLON_TRY_ASSIGN(SqlStatement statement, SqlStatement::prepare(db, sql));
  QUILLON_TRY(statement.bind_text(1, name));
  return statement.run();
}

}  // namespace

// rows.size() is passed to the column readers as the row index: it counts the rows accepted so
// far, so an error in the third row reports index 2.
Result<std::vector<LibraryRow>> Store::list_globals() {
  QUILLON_TRY_ASSIGN(SqlStatement select, SqlStatement::prepare(db_, kListGlobalsSql));
  std::vector<LibraryRow> rows;
  for (;;) {
    QUILLON_TRY_ASSIGN(const bool step, select.step());
    if (!step) break;
    LibraryRow row;
    QUILLON_TRY_ASSIGN(row.name, read_text_column(select, 0, "globals", rows.size(), "name"));
    QUILLON_TRY_ASSIGN(row.content, read_text_column(select, 1, "globals", rows.size(), "content"));
    std::optional<std::int64_t> share_ok = select.column_int64(2);
    if (!share_ok) return make_error(column_error("globals", rows.size(), "share_ok", "an integer"));
    row.share_ok = *share_ok != 0;
    rows.push_back(std::move(row));
  }
  return rows;
}

Status Store::upsert_global(std::string_view name, std::string_view content, bool share_ok,
                                  std::uint64_t created_at) {
  QUILLON_TRY_ASSIGN(SqlStatement upsert, SqlStatement::prepare(db_, kUpsertGlobalSql));
  // Each step runs only while r holds success, so the first failed bind skips the rest, including
  // run(), and its error is what the caller gets.
  Status r = upsert.bind_text(1, name);
  if (r) r = upsert.bind_text(2, content);
  if (r) r = upsert.bind_int64(3, share_ok ? 1 : 0);
  // Fails for a time above 9223372036854775807, the largest SQLite integer, so nothing is written
  // in that case.
  if (r) r = bind_unsigned(upsert, 4, created_at);
  if (r) r = upsert.run();
  return r;
}

Status Store::delete_global(std::string_view name) { return delete_named(db_, kDeleteGlobalSql, name); }

Result<std::vector<TemplateRow>> Store::list_templates() {
  QUILLON_TRY_ASSIGN(SqlStatement select, SqlStatement::prepare(db_, kListTemplatesSql));
  // All rows are fetched as text before any JSON is parsed, so a column that cannot be read in a
  // late row is reported ahead of bad JSON in an earlier one.
  std::vector<std::pair<std::string, std::string>> stored;
  for (;;) {
    QUILLON_TRY_ASSIGN(const bool step, select.step());
    if (!step) break;
    QUILLON_TRY_ASSIGN(std::string name, read_text_column(select, 0, "templates", stored.size(), "name"));
    QUILLON_TRY_ASSIGN(std::string slots_json, read_text_column(select, 1, "templates", stored.size(), "slots_json"));
    stored.emplace_back(std::move(name), std::move(slots_json));
  }

  // One unreadable row makes the whole list unreadable.
  std::vector<TemplateRow> rows;
  rows.reserve(stored.size());
  for (auto& [name, slots_json] : stored) {
    QUILLON_TRY_ASSIGN(std::vector<TemplateSlot> slots, parse_template_slots_json(slots_json));
    rows.push_back(TemplateRow{std::move(name), std::move(slots)});
  }
  return rows;
}

Status Store::upsert_template(std::string_view name, const std::vector<TemplateSlot>& slots,
                                    std::uint64_t created_at) {
  QUILLON_TRY_ASSIGN(SqlStatement upsert, SqlStatement::prepare(db_, kUpsertTemplateSql));
  Status r = upsert.bind_text(1, name);
  // The whole slot list is stored as one JSON text, so an update replaces all slots at once
  // instead of merging them.
  if (r) r = upsert.bind_text(2, template_slots_to_json_text(slots));
  if (r) r = bind_unsigned(upsert, 3, created_at);
  if (r) r = upsert.run();
  return r;
}

Status Store::delete_template(std::string_view name) { return delete_named(db_, kDeleteTemplateSql, name); }

}  // namespace quillon
