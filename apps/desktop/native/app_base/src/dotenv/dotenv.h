// The `.env` loader: developer and key settings from a file into the process environment, run once at
// start-up right after the log step, before the store is opened.
//
// Candidates, relative to the working directory: ".env", "../.env", "../../.env", "../../../.env".
// Only the first that can be read as a whole and is valid UTF-8 is used. Each line is trimmed (Unicode
// white space); empty lines and lines starting with "#" are skipped; the line splits at its first "=";
// key and value are trimmed and both must be non-empty. A value fills only a variable the environment
// does not have at all (an empty value counts as set), so the real environment and earlier lines win.
// No quoting, escapes, expansion or `export` keyword. Nothing is ever logged: the file holds keys.
//
// Variables whose names begin "QUILLON_DEBUG_" come from the process environment only: a `.env` file,
// possibly in a parent folder the user does not control, must not switch on the microphone or replay
// input. Nor may it choose where speech models are downloaded from (`QUILLON_MODEL_HUB`), where any
// other request goes (every `QUILLON_…_URL`, such as the language-model providers' and the cloud
// proxy's bases) or which certificates are trusted besides the system's (`QUILLON_CA_FILE`): a key
// would otherwise go to whoever wrote the file. Lines with a NUL character are skipped (they cannot
// become environment variables).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon {

// The key-value lines of `text` in file order, before the environment is consulted.
std::vector<std::pair<std::string, std::string>> parse_dotenv(std::string_view text);

// Whether a `.env` file may set the variable `name` at all.
bool dotenv_may_set(std::string_view name);

// Sets every variable of `text` that may be set and is not yet in the environment.
void apply_dotenv(std::string_view text);

// The loader: reads the first usable candidate relative to `working_folder` and applies it. Every
// failure is silent.
void load_dotenv(const std::filesystem::path& working_folder = ".");

}  // namespace quillon
