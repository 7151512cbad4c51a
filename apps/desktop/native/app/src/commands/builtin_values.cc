/*
 * Fills an engine's built-in values just before it runs a command. Date and time are formatted
 * from the user's patterns with a default to fall back on, and the clipboard is read only if the
 * command text mentions it. The shorter overloads supply the program's clipboard, the local time
 * and the log, and end in the one that takes everything as arguments. Capture and commit texts
 * take two steps, a read from the shared state and a load into the engine, so that a caller can
 * finish the read before locking the session.
 */
#include "commands/builtin_values.h"

#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "logging/log_line.h"
#include "model/words.h"
#include "records/builtin_time_format.h"

namespace quillon {

namespace {

// An empty shared text means nothing was captured or committed yet: the value is absent, not "".
std::optional<std::string> present(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

// Recognisers capitalise and punctuate at will, so the mention is found whatever the case.
bool mentions_clipboard(std::string_view text) {
  // A substring search, so "Clipboard," and "clipboards" match as well.
  return to_lower_full(text).find("clipboard") != std::string::npos;
}

// True the first time the run meets this name and pattern.
bool first_report_of(std::string_view name, const std::string& pattern) {
  // Shared by all callers for the life of the process, hence the mutex.
  static std::mutex mutex;
  static std::set<std::pair<std::string, std::string>> reported;
  std::lock_guard lock(mutex);
  // The insertion reports true only when the pair was new, so test and record are one step under
  // the lock.
  return reported.emplace(std::string(name), pattern).second;
}

// Tries the stored pattern first and the default second. A missing or blank pattern goes to the
// default silently; one that fails to format or gives empty text is logged once and then replaced
// the same way.
std::string builtin_time_value(BuiltinTime value, const StringMap& builtin_formats, const std::tm& now,
                               const std::function<void(std::string_view)>& log) {
  const std::string_view name = value == BuiltinTime::Today ? "today" : "now";
  const auto stored = builtin_formats.find(std::string(name));
  if (stored != builtin_formats.end() && !trim_white_space(stored->second).empty()) {
    std::optional<std::string> text = format_builtin_time(stored->second, now);
    if (text && !text->empty()) return std::move(*text);
    if (first_report_of(name, stored->second))
      log("builtin format " + std::string(name) + ": invalid pattern " + stored->second + " \u2014 using default");
  }
  return format_builtin_time(default_time_pattern(value), now).value_or("");
}

}  // namespace

// Both values come from the same `now`, so date and time agree even around midnight.
void refresh_builtin_values(Engine& engine, std::string_view command_text, const StringMap& builtin_formats,
                            ClipboardReader& clipboard, const std::tm& now,
                            const std::function<void(std::string_view)>& log) {
  engine.builtins.date = builtin_time_value(BuiltinTime::Today, builtin_formats, now, log);
  engine.builtins.time = builtin_time_value(BuiltinTime::Now, builtin_formats, now, log);
  // Without a mention the engine's clipboard value is left as it was, not cleared.
  if (mentions_clipboard(command_text)) engine.builtins.clipboard = clipboard.read_text();
}

void refresh_builtin_values(Engine& engine, std::string_view command_text, const StringMap& builtin_formats,
                            ClipboardReader& clipboard, const std::tm& now) {
  refresh_builtin_values(engine, command_text, builtin_formats, clipboard, now, log_line);
}

std::tm local_now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  // localtime_r fills this local struct; plain localtime would return a buffer shared between
  // threads.
  std::tm tm{};
  ::localtime_r(&now, &tm);
  return tm;
}

void refresh_builtin_values(Engine& engine, std::string_view command_text, const StringMap& builtin_formats) {
  refresh_builtin_values(engine, command_text, builtin_formats, clipboard_reader(), local_now());
}

CaptureAndCommitTexts read_capture_and_commit_texts(AppState& state) {
  CaptureAndCommitTexts texts;
  // Each guard is a temporary released at the end of its statement, so the two locks are never
  // held together.
  texts.capture = *state.cap->lock();
  texts.commit = *state.commit->lock();
  return texts;
}

void load_capture_and_commit_texts(const CaptureAndCommitTexts& texts, Engine& engine) {
  // An empty text resets the value, so nothing from an earlier command lingers.
  engine.builtins.capture = present(texts.capture);
  engine.builtins.commit = present(texts.commit);
}

void load_capture_and_commit_texts(AppState& state, Engine& engine) {
  load_capture_and_commit_texts(read_capture_and_commit_texts(state), engine);
}

}  // namespace quillon
