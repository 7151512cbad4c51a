/*
 * Turns the front application's id and facts about the text into an ordered list of insertion
 * attempts and a paste key. Both rest on the same terminal test, so an id that counts as a
 * terminal changes the typing limit, the line break rule and the key together. The functions keep
 * no state; only the memo does, behind its mutex, and its answer reaches the choice as a plain
 * flag.
 */
#include "insert/insert_plan.h"

#include <algorithm>
#include <array>
#include <optional>

#include "records/format_profile.h"
#include "util/utf8.h"

namespace quillon {
namespace {

constexpr std::array<std::string_view, 4> kTerminalBundles = {
    "com.googlecode.iterm2", "dev.warp.Warp-Stable", "net.kovidgoyal.kitty", "com.apple.Terminal"};

constexpr std::uint64_t kShortText = 200;

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool is_terminal_app(std::string_view app_id) {
  return std::find(kTerminalBundles.begin(), kTerminalBundles.end(), app_id) != kTerminalBundles.end() ||
         is_terminal_class(app_id);
}

bool pastes_primary(std::string_view app_id) {
  return app_id == "XTerm" || app_id == "UXTerm" || app_id == "URxvt";
}

target::KeyCombo paste_keys_for(std::string_view app_id) {
  // Tested before the general terminal rule, which would otherwise decide the key for these ids
  // too.
  if (pastes_primary(app_id)) return target::KeyCombo{false, true, false, "Insert"};
  return target::paste_combo(is_terminal_app(app_id));
}

std::uint64_t count_chars(std::string_view text) {
  const std::optional<std::u32string> characters = decode_utf8(text);
  // An "é" stored as two bytes counts as one, but a string that fails to decode counts every byte,
  // the valid ones included.
  return characters ? characters->size() : text.size();
}

bool is_blank_text(std::string_view text) {
  const std::optional<std::u32string> characters = decode_utf8(text);
  // Text that does not decode is never blank, while empty text is, since all_of holds over no
  // characters.
  if (!characters) return false;
  return std::all_of(characters->begin(), characters->end(), is_white_space);
}

bool has_line_break(std::string_view text) { return text.find_first_of("\n\r") != std::string_view::npos; }

std::vector<InsertStrategy> choose_insert_strategies(std::string_view app_id, std::uint64_t chars, bool line_break,
                                                     const StringMap& overrides, bool ax_verifies) {
  using enum InsertStrategy;
  const bool terminal = is_terminal_app(app_id);
  // The limit is inclusive: 200 characters may be typed into a terminal, 201 are pasted unless the
  // override is "keys".
  const bool short_terminal_text = terminal && chars <= kShortText;
  std::vector<InsertStrategy> list;
  const auto found = overrides.find(std::string(app_id));
  const std::string_view override_word = found != overrides.end() ? std::string_view(found->second) : "";
  // An override outranks the memo: "ax" puts Ax first even when ax_verifies is false. Every branch
  // includes Paste, so the list is never empty once Keys is erased below: "keys" for a terminal
  // and a text with a line break goes from {Keys, Paste} to {Paste}.
  if (override_word == "ax") {
    list = {Ax, Paste};
  } else if (override_word == "keys") {
    list = {Keys, Paste};
  } else if (override_word == "paste") {
    list = {Paste};
  } else if (override_word == "no_ax") {
    list = short_terminal_text ? std::vector{Keys, Paste} : std::vector{Paste};
  } else if (short_terminal_text) {
    list = {Keys, Paste};
  } else if (ax_verifies) {
    list = {Ax, Paste};
  } else {
    list = {Paste};
  }
  // A terminal runs each typed Return as a command line; pasted text arrives as text.
  if (terminal && line_break) std::erase(list, Keys);
  return list;
}

bool AxWriteMemo::verifies(const std::string& app_id) const {
  std::lock_guard lock(mutex_);
  const auto found = verified_.find(app_id);
  return found == verified_.end() || found->second;
}

void AxWriteMemo::record(const std::string& app_id, bool verified) {
  if (app_id.empty()) return;
  std::lock_guard lock(mutex_);
  verified_[app_id] = verified;
}

}  // namespace quillon
