// The front end's commands: their 61 names, how each runs (on the main thread, or later on a
// `ql-command` worker) and the arguments it reads from the call's JSON object, in the order they are
// decoded; which window may call which; and the lookup of a name by its exact bytes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace quillon {

enum class CommandMode : std::uint8_t {
  Sync,   // runs to its end inside the call, on the main thread
  Async,  // runs on a `ql-command` worker and answers when it ends
};

enum class ArgKind : std::uint8_t {
  Text,     // a JSON string
  Integer,  // a JSON integer of 0 or more, read as unsigned 64-bit
  Bool,     // true or false
  Object,   // a JSON value read as the command's record (its reader decides the form)
};

struct CommandArg {
  std::string_view key;  // matched exactly and case-sensitively
  ArgKind kind = ArgKind::Text;
};

inline constexpr std::size_t kMaxCommandArgs = 3;

struct CommandSpec {
  std::string_view name;
  CommandMode mode = CommandMode::Sync;
  std::array<CommandArg, kMaxCommandArgs> arg_list{};
  std::size_t arg_count = 0;

  constexpr std::span<const CommandArg> args() const { return {arg_list.data(), arg_count}; }
};

inline constexpr std::size_t kCommandCount = 61;

// Every command of the front end, grouped as the settings, session, library, pill, region, do-card,
// window and account pages use them.
extern const std::array<CommandSpec, kCommandCount> kCommandTable;

// The index in kCommandTable of the command named exactly `name` (no case folding, no trimming);
// nullopt for any other name. Looks only at the names of `name`'s length; allocates nothing.
std::optional<std::size_t> find_command(std::string_view name) noexcept;

// Whether the window labelled `label` may call `command`: "main" every command, "pill" the pill's
// own and the do card's, "guide" its docking, a "region-" card its state and actions; any other
// window none.
bool command_allowed_in_window(std::string_view command, std::string_view label) noexcept;

}  // namespace quillon
