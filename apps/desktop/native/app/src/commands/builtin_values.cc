#include "commands/builtin_values.h"

#include <chrono>
#include <optional>
#include <string>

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
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower.find("clipboard") != std::string::npos;
}

}  // namespace

void refresh_builtin_values(Engine& engine, std::string_view command_text, const StringMap& builtin_formats,
                            ClipboardReader& clipboard, const std::tm& now) {
  engine.builtins.date = builtin_time_text(BuiltinTime::Today, builtin_formats, now);
  engine.builtins.time = builtin_time_text(BuiltinTime::Now, builtin_formats, now);
  if (mentions_clipboard(command_text)) engine.builtins.clipboard = clipboard.read_text();
}

std::tm local_now() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  ::localtime_r(&now, &tm);
  return tm;
}

void refresh_builtin_values(Engine& engine, std::string_view command_text, const StringMap& builtin_formats) {
  refresh_builtin_values(engine, command_text, builtin_formats, clipboard_reader(), local_now());
}

CaptureAndCommitTexts read_capture_and_commit_texts(AppState& state) {
  CaptureAndCommitTexts texts;
  texts.capture = *state.cap->lock();
  texts.commit = *state.commit->lock();
  return texts;
}

void load_capture_and_commit_texts(const CaptureAndCommitTexts& texts, Engine& engine) {
  engine.builtins.capture = present(texts.capture);
  engine.builtins.commit = present(texts.commit);
}

void load_capture_and_commit_texts(AppState& state, Engine& engine) {
  load_capture_and_commit_texts(read_capture_and_commit_texts(state), engine);
}

}  // namespace quillon
