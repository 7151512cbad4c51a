/*
 * Holds the front end's commands as compile-time data and answers two questions: where a name sits
 * in the table, and whether a window may call it. A second index, computed from the table during
 * compilation, groups the rows by name length for the lookup. A static_assert ties the two
 * together and stops the build when a name is empty, repeated or too long for the index. The
 * window rule works on names alone and does not consult the table.
 */
#include "commands/command_table.h"

#include <initializer_list>

namespace quillon {
namespace {

constexpr CommandArg text_arg(std::string_view key) { return {key, ArgKind::Text}; }
constexpr CommandArg integer_arg(std::string_view key) { return {key, ArgKind::Integer}; }
constexpr CommandArg bool_arg(std::string_view key) { return {key, ArgKind::Bool}; }
constexpr CommandArg object_arg(std::string_view key) { return {key, ArgKind::Object}; }

// Copies the arguments in list order, which is both the order they are decoded in and the index a
// body reads them by. Since the table is a constant expression, a row with more than
// kMaxCommandArgs arguments would write past arg_list and fail to compile.
constexpr CommandSpec table_entry(std::string_view name, CommandMode mode, std::initializer_list<CommandArg> args) {
  CommandSpec spec{name, mode, {}, 0};
  for (const CommandArg& arg : args) spec.arg_list[spec.arg_count++] = arg;
  return spec;
}
constexpr CommandSpec table_sync(std::string_view name, std::initializer_list<CommandArg> args = {}) {
  return table_entry(name, CommandMode::Sync, args);
}
constexpr CommandSpec table_async(std::string_view name, std::initializer_list<CommandArg> args = {}) {
  return table_entry(name, CommandMode::Async, args);
}

}  // namespace

// A row's position is what find_command returns and also the dispatcher's slot for that command's
// body. One row too many does not compile; one too few leaves a row with an empty name, which the
// static_assert below rejects.
constexpr std::array<CommandSpec, kCommandCount> kCommandTable = {
    // Permissions and the dictation key.
    table_sync("mic_access_status"),
    table_async("request_mic_access"),
    table_sync("open_mic_settings"),
    table_sync("ax_status"),
    table_sync("request_ax_access"),
    table_sync("open_ax_settings"),
    table_sync("open_input_monitoring_settings"),
    table_sync("modkey_access_status"),
    table_sync("refresh_modkey_access"),
    table_sync("request_modkey_access"),
    table_sync("start_modkey_probe"),
    table_sync("cancel_modkey_probe"),
    // Sessions, the live document and typed commands.
    table_sync("new_session"),
    table_sync("sessions_list"),
    table_sync("open_session", {text_arg("id")}),
    table_sync("delete_session", {text_arg("id")}),
    table_sync("get_doc"),
    table_sync("event_info", {integer_arg("seq")}),
    table_sync("command", {text_arg("text")}),
    table_sync("retry_t3", {integer_arg("seq")}),
    table_sync("toggle_listening"),
    table_sync("export_markdown"),
    table_sync("copy_formed"),
    table_sync("tutorial_sandbox", {text_arg("seed")}),
    table_sync("tutorial_leave"),
    // Library entries, templates and macros.
    table_sync("globals_list"),
    table_sync("global_set", {text_arg("name"), text_arg("content"), bool_arg("shareOk")}),
    table_sync("global_delete", {text_arg("name")}),
    table_sync("templates_list"),
    table_sync("template_create", {text_arg("name"), object_arg("slots")}),
    table_sync("template_delete", {text_arg("name")}),
    table_sync("macros_list"),
    table_sync("macro_delete", {text_arg("name")}),
    // Settings, speech models, provider keys and diagnostics.
    table_sync("get_settings"),
    table_sync("set_settings", {object_arg("newSettings")}),
    table_sync("model_setup_status"),
    table_sync("provider_status"),
    table_sync("set_provider_key", {text_arg("provider"), text_arg("key")}),
    table_sync("delete_provider_key", {text_arg("provider")}),
    table_sync("copy_diagnostics"),
    table_sync("reveal_log_file"),
    table_sync("report_bug", {text_arg("email")}),
    // The pill.
    table_sync("pill_send"),
    table_sync("pill_discard"),
    table_sync("pill_handoff"),
    table_sync("pill_command", {text_arg("text")}),
    table_sync("pill_lens_restart"),
    table_sync("pill_set_card_open", {bool_arg("open")}),
    // Regions.
    table_sync("regions_list"),
    table_sync("region_card_state", {text_arg("slug")}),
    table_async("region_action", {text_arg("name"), text_arg("action")}),
    // Do cards.
    table_sync("docard_apply", {integer_arg("id")}),
    table_sync("docard_cancel", {integer_arg("id")}),
    table_sync("docard_retry", {integer_arg("id")}),
    table_sync("docard_save_macro", {integer_arg("id"), text_arg("name")}),
    // Windows.
    table_sync("guide_popout"),
    table_sync("guide_dock"),
    // Account.
    table_async("account_request_code", {text_arg("email")}),
    table_async("account_verify_code", {text_arg("email"), text_arg("code")}),
    table_async("account_status"),
    table_sync("account_sign_out"),
};

namespace {

// The length of "open_input_monitoring_settings". A longer name fails the static_assert until this
// is raised.
constexpr std::size_t kLongestCommandName = 30;

// The table's indexes ordered by name length, and where each length's run begins: the lookup compares
// only the names of the asked name's length.
struct CommandsByLength {
  // Row numbers and run starts go up to kCommandCount, 61, so a byte holds them; a table of more
  // than 255 rows would need a wider type.
  std::array<std::uint8_t, kCommandCount> order{};
  // Lengths 0 to 30 need 31 starts, and one more entry marks the end of the last run.
  std::array<std::uint8_t, kLongestCommandName + 2> start{};  // start[n]..start[n + 1] have length n
};

constexpr CommandsByLength index_by_length() {
  CommandsByLength index;
  std::size_t next = 0;
  // One pass over the table per length, so rows of equal length keep their table order. The
  // shortest names, "get_doc" (row 16) and "command" (row 18), have 7 bytes: start[0] to start[7]
  // are 0, order begins 16, 18, and start[8] is 2.
  for (std::size_t length = 0; length <= kLongestCommandName; ++length) {
    index.start[length] = static_cast<std::uint8_t>(next);
    for (std::size_t i = 0; i < kCommandCount; ++i)
      if (kCommandTable[i].name.size() == length) index.order[next++] = static_cast<std::uint8_t>(i);
  }
  // Closes the run of the longest names; with 0 left here, a lookup of a 30-byte name would see an
  // empty run.
  index.start[kLongestCommandName + 1] = static_cast<std::uint8_t>(next);
  return index;
}

constexpr CommandsByLength kCommandsByLength = index_by_length();

constexpr bool names_are_distinct_and_indexed() {
  for (std::size_t i = 0; i < kCommandCount; ++i) {
    if (kCommandTable[i].name.empty() || kCommandTable[i].name.size() > kLongestCommandName) return false;
    for (std::size_t j = i + 1; j < kCommandCount; ++j)
      if (kCommandTable[i].name == kCommandTable[j].name) return false;
  }
  // The final start equals the number of rows placed, so this holds only if each row found its
  // place in the index.
  return kCommandsByLength.start[kLongestCommandName + 1] == kCommandCount;
}
static_assert(names_are_distinct_and_indexed());

// Kept by hand next to the table: a command renamed there needs the same change here, or the pill
// loses it.
constexpr std::array<std::string_view, 9> kPillCommands = {
    "get_settings", "docard_apply", "docard_cancel", "pill_lens_restart", "pill_handoff",
    "pill_send",    "pill_discard", "pill_command",  "pill_set_card_open",
};

}  // namespace

std::optional<std::size_t> find_command(std::string_view name) noexcept {
  // Must come before the array reads: a 30-byte name reads start[31], the last entry, and a longer
  // one would read past it.
  if (name.size() > kLongestCommandName) return std::nullopt;
  // For "get_doc" the run is 0 to 2, so at most two names are compared. For the 6-byte "get_do"
  // both ends are 0 and the loop does not run.
  const std::size_t end = kCommandsByLength.start[name.size() + 1];
  for (std::size_t at = kCommandsByLength.start[name.size()]; at < end; ++at) {
    const std::size_t index = kCommandsByLength.order[at];
    if (kCommandTable[index].name == name) return index;
  }
  return std::nullopt;
}

// Labels match exactly, except that region cards match by prefix: "region-" alone passes,
// "regions" does not. For "main" the command is not looked at, so a true result does not mean that
// the command exists.
bool command_allowed_in_window(std::string_view command, std::string_view label) noexcept {
  if (label == "main") return true;
  if (label == "pill") {
    for (std::string_view allowed : kPillCommands)
      if (command == allowed) return true;
    return false;
  }
  if (label == "guide") return command == "guide_dock";
  if (label.starts_with("region-")) return command == "region_card_state" || command == "region_action";
  return false;
}

}  // namespace quillon
