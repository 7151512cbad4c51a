/*
 * Reads filler lists from YAML and turns enabled entries into lower-cased word lists.
 * FillersFile::load checks the shape and reports failures as a LoadError; the version check is
 * added by load_builtin_fillers, which ends the program on any failure. load_canonical_fillers
 * caches that result, while default_settings_fillers falls back to an empty list instead of
 * stopping.
 */
#include "registry/fillers.h"

#include "model/words.h"
#include "registry/canonical_texts.h"
#include "registry/strict_yaml.h"
#include "util/fatal.h"

namespace quillon {

namespace sy = strict_yaml;

Result<FillersFile, LoadError> FillersFile::load(std::string_view text) {
  try {
    const YAML::Node root = sy::parse_one_document(text);
    // Names the keys this level may hold; an undeclared key is refused as a YAML error.
    const sy::Record record(root, "", {"version", "fillers"});
    FillersFile file;
    // The UINT32_MAX limit keeps the narrowing cast from losing bits.
    file.version = static_cast<std::uint32_t>(sy::as_unsigned(record.required("version"), "version", UINT32_MAX));
    const auto entries = sy::as_sequence(record.required("fillers"), "fillers");
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const sy::Record entry(entries[i], "fillers[" + std::to_string(i) + "]", {"text", "enabled", "position"});
      FillerEntry filler;
      filler.text = sy::as_string(entry.required("text"), entry.field_path("text"));
      filler.enabled = sy::as_bool(entry.required("enabled"), entry.field_path("enabled"));
      if (const auto position = entry.optional("position")) {
        // Called for its check: any name but "initial" throws, and with one permitted name the
        // returned index carries no information.
        sy::as_name(*position, entry.field_path("position"), {"initial"});
        filler.position = FillerPosition::Initial;
      }
      file.fillers.push_back(std::move(filler));
    }
    return file;
  } catch (const sy::YamlError& e) {
    return make_error(LoadError::yaml(e.what()));
  }
}

std::optional<FillerWords> enabled_fillers_next(const std::vector<FillerEntry>& entries, std::size_t& cursor) {
  while (cursor < entries.size()) {
    const FillerEntry& entry = entries[cursor++];
    if (!entry.enabled) continue;
    FillerWords out;
    // Splitting drops surrounding and repeated white space. An enabled entry with blank text
    // yields an empty word list, which is still a result and does not end the iteration.
    for (std::string_view word : split_words(entry.text)) out.words.push_back(to_lower_full(word));
    out.position = entry.position;
    return out;
  }
  return std::nullopt;
}

std::vector<FillerWords> enabled_filler_words(const std::vector<FillerEntry>& entries) {
  std::vector<FillerWords> out;
  std::size_t cursor = 0;
  while (auto words = enabled_fillers_next(entries, cursor)) out.push_back(std::move(*words));
  return out;
}

FillersFile load_canonical_fillers() {
  // As the canonical registry: read once per process, every engine gets a copy.
  static const FillersFile canonical = load_builtin_fillers(CANONICAL_FILLERS_YAML);
  return canonical;
}

FillersFile load_builtin_fillers(std::string_view text) {
  auto file = FillersFile::load(text);
  // A wrong version replaces the loaded value with an error, so both kinds of failure reach the
  // one fatal call below.
  if (file && file->version != 1) {
    file = make_error(LoadError::invalid("unsupported fillers version " + std::to_string(file->version)));
  }
  if (!file) fatal_error("canonical fillers are valid: " + file.error().debug_text());
  return std::move(file).value();
}

// The version is not checked on this path; a failed read gives version 0 and no entries.
FillersFile default_settings_fillers() {
  auto file = FillersFile::load(CANONICAL_FILLERS_YAML);
  return file ? std::move(file).value() : FillersFile{};
}

}  // namespace quillon
