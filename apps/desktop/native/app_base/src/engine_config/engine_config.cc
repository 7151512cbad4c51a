/*
 * Gives a command engine the user's settings and reads the named library entries and templates
 * from the store. Settings are written straight into the engine passed in, while the store's data
 * comes back as maps for the caller to install. Each loader makes a single store call and turns
 * its failure into an empty map.
 */
#include "engine_config/engine_config.h"

#include <cstddef>
#include <optional>
#include <utility>

#include "registry/fillers.h"

namespace quillon {

void apply_settings_to_engine(const AppSettings& settings, Engine& engine) {
  // Only the paragraph gap and the strict rule are settings; the engine's other thresholds stay as they are.
  engine.pause_rules.paragraph_gap_ms = settings.paragraph_gap_ms;
  engine.pause_rules.strict_wake = settings.strict_wake;
  std::vector<FillerWords> fillers;
  std::size_t cursor = 0;
  // `cursor` carries the position in the settings' list from one call to the next; the loop ends
  // when the call returns no entry.
  while (std::optional<FillerWords> next = enabled_fillers_next(settings.fillers, cursor)) {
    fillers.push_back(std::move(*next));
  }
  engine.lists.insert_or_assign("fillers", std::move(fillers));
}

std::map<std::string, LibraryEntry> load_globals_into_engine(Store& store) {
  std::map<std::string, LibraryEntry> library;
  Result<std::vector<LibraryRow>> rows = store.list_globals();
  if (!rows) return library;
  // `rows` is local, so names and contents can be moved out of it. Should a name repeat, the later
  // row would win.
  for (LibraryRow& row : *rows) {
    library.insert_or_assign(std::move(row.name), LibraryEntry{std::move(row.content), row.share_ok});
  }
  return library;
}

std::map<std::string, std::vector<TemplateSlot>> load_templates_into_engine(Store& store) {
  std::map<std::string, std::vector<TemplateSlot>> templates;
  Result<std::vector<TemplateRow>> rows = store.list_templates();
  if (!rows) return templates;
  for (TemplateRow& row : *rows) templates.insert_or_assign(std::move(row.name), std::move(row.slots));
  return templates;
}

}  // namespace quillon
