// The function registry: every function a command can call, the words that name it, its arguments
// and its default scope, loaded from a YAML text and indexed for the grammar.
//
// Registry::load reads, checks and indexes a text in one pass and builds nothing partial. A Registry
// is immutable afterwards; copies are independent values, and concurrent reads are safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "registry/load_error.h"
#include "util/result.h"

namespace quillon {

enum class ArgType { Phrase, Word, Enum, Int };

enum class DefaultScope {
  LastSentence,
  LastParagraph,
  SinceLastCommand,
  EverythingBeforeThis,
  EntireSession,
  Point,
  SinceLastMarkerElseLastParagraph,
};

// How a function is carried out, resolved from its impl text when the registry loads: an engine
// operation named after "builtin:", or a language-model prompt named after "llm:". Functions that
// share an operation (headings, marks, list kinds, flow modes) are told apart by their names.
enum class ImplKind : std::uint8_t {
  TrimFillers,
  Delete,
  Replace,
  Redact,
  Capitalize,
  NewParagraph,
  NewLine,
  Mark,
  BlockOpen,
  BlockClose,
  Define,
  Send,
  Discard,
  VarBind,
  VarRename,
  VarForget,
  VarGoto,
  VarList,
  VarMove,
  VarSwitch,
  VarCopy,
  VarInsert,
  VarKeep,
  VarOpen,
  TemplateApply,
  TemplateNext,
  Tutorial,
  FmtHeading,
  FmtMark,
  FmtLink,
  FmtUnformat,
  FmtListkind,
  FmtDivider,
  FlowSet,
  RegionSignal,
  // "builtin:" followed by a name no engine operation has (a registry text may carry one; the
  // built-in data may not). The engine treats it as a built-in operation chosen by function name.
  OtherBuiltin,
  Llm,  // "llm:<prompt>"
};

// The operation name after "builtin:" of each ImplKind before OtherBuiltin, in enum order.
inline constexpr std::string_view kBuiltinOperationNames[] = {
    "trim_fillers", "delete",     "replace",    "redact",         "capitalize",    "new_paragraph", "new_line",
    "mark",         "block_open", "block_close", "define",        "send",          "discard",       "var_bind",
    "var_rename",   "var_forget", "var_goto",   "var_list",       "var_move",      "var_switch",    "var_copy",
    "var_insert",   "var_keep",   "var_open",   "template_apply", "template_next", "tutorial",      "fmt_heading",
    "fmt_mark",     "fmt_link",   "fmt_unformat", "fmt_listkind", "fmt_divider",   "flow_set",      "region_signal"};
static_assert(std::size(kBuiltinOperationNames) == static_cast<std::size_t>(ImplKind::OtherBuiltin),
              "one operation name per built-in ImplKind");

// The kind of an impl text that passed the registry's prefix check.
ImplKind impl_kind_of(std::string_view impl);

struct ArgSpec {
  std::string name;
  ArgType type = ArgType::Phrase;
  bool required = false;
  std::optional<std::string> intro;  // companion word spoken just before the value
  std::optional<std::string> unit;   // companion word spoken just after the value
  std::vector<std::string> values;   // the allowed values of an enum argument
  std::optional<std::string> default_value;  // stored when an optional enum is not spoken

  bool operator==(const ArgSpec&) const = default;
};

struct FunctionSpec {
  std::string name;
  std::vector<std::string> aliases;
  std::uint8_t tier = 0;
  std::vector<ArgSpec> args;
  DefaultScope default_scope = DefaultScope::Point;
  bool selector_ok = false;
  bool destructive = false;
  std::string impl;  // "builtin:<operation>" or "llm:<prompt>", as written in the registry text
  ImplKind impl_kind = ImplKind::OtherBuiltin;  // resolved from impl by Registry::load
  std::vector<std::string> examples;

  bool operator==(const FunctionSpec&) const = default;
};

struct RegistryFile {
  std::uint32_t version = 0;
  std::vector<FunctionSpec> functions;
};

// One spoken form of a function: its words and the function's index.
struct Surface {
  std::vector<std::string> words;
  std::size_t function = 0;

  bool operator==(const Surface&) const = default;
};

class Registry {
 public:
  // Reads, checks and indexes a registry text. Every check runs function by function in file order
  // and the first failure is the answer.
  static Result<Registry, LoadError> load(std::string_view text);

  // The function whose canonical name equals `name` exactly (no aliases, no case folding).
  const FunctionSpec* lookup(std::string_view name) const;
  // The function of a name known to be in the registry (a call that parsed or expanded against it).
  const FunctionSpec& function_named(std::string_view name) const;
  std::optional<std::size_t> index_of(std::string_view name) const;

  // True when `word` is a canonical name or the word of a one-word surface; exact comparison, so
  // callers pass normalised words.
  bool is_function_word(std::string_view word) const;

  const std::vector<FunctionSpec>& functions() const { return functions_; }
  // Longest surfaces first, then in lexicographic order of their words (bytes).
  const std::vector<Surface>& surfaces() const { return surfaces_; }

 private:
  std::vector<FunctionSpec> functions_;
  std::vector<Surface> surfaces_;
  std::unordered_map<std::string, std::size_t> by_name_;
};

// Reads a registry text without checking it (only the reader's own rules apply).
Result<RegistryFile, LoadError> read_registry_file(std::string_view text);

// The registry every engine loads: CANONICAL_REGISTRY_YAML, with the region verbs when
// enable_region_verbs() came first. A failure is fatal, with the message
// "canonical registry is valid: " and the error's debug form.
Registry load_canonical_registry();

// Makes the registry every engine loads carry the region verbs. The built-in registry is read once per
// process, so this must run before the first engine is built; false (and nothing changes) when it
// has been read already.
bool enable_region_verbs();
// Whether the registry engines load carries the region verbs.
bool region_verbs_enabled();

// Loads built-in registry data, stopping the program as above when it is invalid. Built-in data must
// also name only operations the engine has: a "builtin:" impl of kind OtherBuiltin fails with
// Invalid "{name}: unknown builtin impl {impl}".
Registry load_builtin_registry(std::string_view text);

std::string_view arg_type_name(ArgType type);
std::string_view default_scope_name(DefaultScope scope);

}  // namespace quillon
