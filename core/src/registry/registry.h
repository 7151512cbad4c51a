// The function registry: every function a command can call, the words that name it, its arguments
// and its default scope, loaded from a YAML text and indexed for the grammar.
//
// Registry::load reads, checks and indexes a text in one pass and builds nothing partial. A Registry
// is immutable afterwards; copies are independent values, and concurrent reads are safe.
#pragma once

#include <cstddef>
#include <cstdint>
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
  std::string impl;  // "builtin:<operation>" or "llm:<prompt>"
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

// The registry every engine loads: CANONICAL_REGISTRY_YAML. A failure is fatal, with the message
// "canonical registry is valid: " and the error's debug form.
Registry load_canonical_registry();

// Loads built-in registry data, stopping the program as above when it is invalid.
Registry load_builtin_registry(std::string_view text);

std::string_view arg_type_name(ArgType type);
std::string_view default_scope_name(DefaultScope scope);

}  // namespace quillon
