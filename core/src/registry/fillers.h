// The filler list: words and short phrases that carry no meaning in dictation ("um", "you know"),
// which the filler-trimming function removes. The same record is the settings field `fillers`.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "registry/load_error.h"
#include "util/result.h"

namespace quillon {

enum class FillerPosition { Initial };  // counts only at the start of a sentence

struct FillerEntry {
  std::string text;  // one word, or a phrase standing for consecutive words
  bool enabled = false;
  std::optional<FillerPosition> position;

  bool operator==(const FillerEntry&) const = default;
};

struct FillersFile {
  std::uint32_t version = 0;  // the default (version 0, no entries) stands where a list cannot be read
  std::vector<FillerEntry> fillers;

  // Reads one YAML document of this shape; the version is not checked here.
  static Result<FillersFile, LoadError> load(std::string_view text);

  bool operator==(const FillersFile&) const = default;
};

// One enabled entry as engines hold it: its words, lower-cased, and its position.
struct FillerWords {
  std::vector<std::string> words;
  std::optional<FillerPosition> position;

  bool operator==(const FillerWords&) const = default;
};

// The enabled-filler iterator's step: advances `cursor` past disabled entries and yields the words of
// the next enabled one, or nothing at the end.
std::optional<FillerWords> enabled_fillers_next(const std::vector<FillerEntry>& entries, std::size_t& cursor);

// Every enabled entry's words, in list order.
std::vector<FillerWords> enabled_filler_words(const std::vector<FillerEntry>& entries);

// The built-in list as engines need it: CANONICAL_FILLERS_YAML must read and be version 1, else the
// program stops with "canonical fillers are valid: " and the error's debug form.
FillersFile load_canonical_fillers();

// Loads built-in filler data with the same version check, stopping the program as above on failure.
FillersFile load_builtin_fillers(std::string_view text);

// The default of the settings field `fillers`: the built-in list with every entry and its flags, or
// the empty default if it could not be read.
FillersFile default_settings_fillers();

}  // namespace quillon
