/*
 * Reads the function registry from YAML, validates it and answers lookups by name and by spoken
 * word. read_registry_file checks the shape; Registry::load then applies the rules on content and
 * builds the name index and the sorted surface forms, stopping at the first failure.
 * load_builtin_registry adds a check on builtin impls and ends the program on failure.
 * load_canonical_registry caches its result for the process, so region verbs must be enabled
 * before its first call.
 */
#include "registry/registry.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <iterator>
#include <set>

#include "model/words.h"
#include "registry/canonical_texts.h"
#include "registry/strict_yaml.h"
#include "util/debug_text.h"
#include "util/fatal.h"

namespace quillon {
namespace {

namespace sy = strict_yaml;

// Position is meaning: as_name's index is cast straight to ArgType, and arg_type_name indexes back
// by the enumerator. The order here must follow the enum, and the same holds for the scope names
// below and DefaultScope.
const std::vector<std::string_view> kArgTypeNames = {"phrase", "word", "enum", "int"};
const std::vector<std::string_view> kDefaultScopeNames = {
    "last_sentence",  "last_paragraph", "since_last_command", "everything_before_this",
    "entire_session", "point",          "since_last_marker_else_last_paragraph"};

std::optional<std::string> optional_string(const sy::Record& record, std::string_view key) {
  const auto node = record.optional(key);
  if (!node) return std::nullopt;
  return sy::as_string(*node, record.field_path(key));
}

// Reads the shape alone. Whether the values, default and companions fit the type is left to
// check_arg, which runs once the whole file has been read.
ArgSpec read_arg(const YAML::Node& node, const std::string& path) {
  const sy::Record record(node, path, {"name", "type", "required", "intro", "unit", "values", "default"});
  ArgSpec arg;
  arg.name = sy::as_string(record.required("name"), record.field_path("name"));
  arg.type = static_cast<ArgType>(sy::as_name(record.required("type"), record.field_path("type"), kArgTypeNames));
  arg.required = sy::as_bool(record.required("required"), record.field_path("required"));
  arg.intro = optional_string(record, "intro");
  arg.unit = optional_string(record, "unit");
  if (const auto values = record.optional("values")) arg.values = sy::as_string_list(*values, record.field_path("values"));
  arg.default_value = optional_string(record, "default");
  return arg;
}

FunctionSpec read_function(const YAML::Node& node, const std::string& path) {
  const sy::Record record(node, path, {"name", "aliases", "tier", "args", "default_scope", "selector_ok",
                                       "destructive", "impl", "examples"});
  FunctionSpec fn;
  fn.name = sy::as_string(record.required("name"), record.field_path("name"));
  fn.aliases = sy::as_string_list(record.required("aliases"), record.field_path("aliases"));
  // The limit of 255 makes the cast to eight bits lossless; the narrower range of 1 to 4 is
  // enforced in Registry::load.
  fn.tier = static_cast<std::uint8_t>(sy::as_unsigned(record.required("tier"), record.field_path("tier"), 255));
  const auto args = sy::as_sequence(record.required("args"), record.field_path("args"));
  for (std::size_t i = 0; i < args.size(); ++i) {
    fn.args.push_back(read_arg(args[i], record.field_path("args") + "[" + std::to_string(i) + "]"));
  }
  fn.default_scope = static_cast<DefaultScope>(
      sy::as_name(record.required("default_scope"), record.field_path("default_scope"), kDefaultScopeNames));
  fn.selector_ok = sy::as_bool(record.required("selector_ok"), record.field_path("selector_ok"));
  fn.destructive = sy::as_bool(record.required("destructive"), record.field_path("destructive"));
  fn.impl = sy::as_string(record.required("impl"), record.field_path("impl"));
  fn.examples = sy::as_string_list(record.required("examples"), record.field_path("examples"));
  return fn;
}

// Digits and capitals are refused, so "delete_2" fails while "pin_selection" passes.
bool is_snake_case_ascii(std::string_view name) {
  return !name.empty() &&
         std::all_of(name.begin(), name.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

bool is_one_lowercase_word(std::string_view word) {
  return !word.empty() && word.find(' ') == std::string_view::npos && to_lower_full(word) == word;
}

// The checks on one argument; an empty string when it passes.
std::string check_arg(const FunctionSpec& fn, const ArgSpec& arg) {
  // Prefix of the messages below, such as "capitalize.style".
  const std::string where = fn.name + "." + arg.name;
  if (arg.type == ArgType::Enum) {
    if (arg.values.empty()) return where + ": enum without values";
    // An optional enum must say what applies when it is omitted; a required one may go without a
    // default. A default that is given must be one of the values, as "sentences" is for the style
    // argument of capitalize.
    if (!arg.default_value) {
      if (!arg.required) return where + ": optional enum needs a default";
    } else if (std::find(arg.values.begin(), arg.values.end(), *arg.default_value) == arg.values.end()) {
      return where + ": default " + debug_quote(*arg.default_value) + " not in values";
    }
  } else if (!arg.values.empty() || arg.default_value) {
    return where + ": values/default only valid on enum args";
  }
  // Both companions face the same test when present. For summarize these are "to" before the
  // number and "sentences" after it.
  for (const auto* companion : {&arg.intro, &arg.unit}) {
    if (*companion && !is_one_lowercase_word(**companion)) {
      return where + ": literal companion " + debug_quote(**companion) + " must be one lowercase word";
    }
  }
  return {};
}

}  // namespace

// Expects an impl starting with "builtin:" or "llm:", which Registry::load checks before calling.
// An unknown operation after "builtin:" is not an error here but becomes OtherBuiltin.
ImplKind impl_kind_of(std::string_view impl) {
  constexpr std::string_view kBuiltin = "builtin:";
  if (!impl.starts_with(kBuiltin)) {
    assert(impl.starts_with("llm:") && "an impl that passed the registry's prefix check");
    return ImplKind::Llm;
  }
  const std::string_view operation = impl.substr(kBuiltin.size());
  // The index in kBuiltinOperationNames is cast to ImplKind, so that table and the leading
  // enumerators must stay in the same order.
  for (std::size_t i = 0; i < std::size(kBuiltinOperationNames); ++i) {
    if (kBuiltinOperationNames[i] == operation) return static_cast<ImplKind>(i);
  }
  return ImplKind::OtherBuiltin;
}

std::string LoadError::debug_text() const {
  return kind == Kind::Yaml ? "Yaml(" + message + ")" : "Invalid(" + debug_quote(message) + ")";
}

std::string_view arg_type_name(ArgType type) { return kArgTypeNames[static_cast<std::size_t>(type)]; }

std::string_view default_scope_name(DefaultScope scope) {
  return kDefaultScopeNames[static_cast<std::size_t>(scope)];
}

// Accepts any version and does no checks across functions. The reader's exceptions are turned into
// a LoadError here, so callers handle a Result.
Result<RegistryFile, LoadError> read_registry_file(std::string_view text) {
  try {
    const YAML::Node root = sy::parse_one_document(text);
    const sy::Record record(root, "", {"version", "functions"});
    RegistryFile file;
    file.version = static_cast<std::uint32_t>(sy::as_unsigned(record.required("version"), "version", UINT32_MAX));
    const auto functions = sy::as_sequence(record.required("functions"), "functions");
    for (std::size_t i = 0; i < functions.size(); ++i) {
      file.functions.push_back(read_function(functions[i], "functions[" + std::to_string(i) + "]"));
    }
    return file;
  } catch (const sy::YamlError& e) {
    return make_error(LoadError::yaml(e.what()));
  }
}

Result<Registry, LoadError> Registry::load(std::string_view text) {
  // Returns from load at once with the reader's error if the text could not be read.
  QUILLON_TRY_ASSIGN(RegistryFile file, read_registry_file(text));
  if (file.version != 1) {
    return make_error(LoadError::invalid("unsupported registry version " + std::to_string(file.version)));
  }
  Registry registry;
  // Holds surface forms as word lists, so two aliases that differ just in spacing count as
  // duplicates, across functions as well as within one.
  std::set<std::vector<std::string>> seen_surfaces;
  for (FunctionSpec& fn : file.functions) {
    // The slot this function will take when it is appended at the end of the loop body. by_name_
    // and surfaces_ store this index, so functions_ must not be reordered afterwards.
    const std::size_t index = registry.functions_.size();
    if (fn.tier < 1 || fn.tier > 4) {
      return make_error(LoadError::invalid(fn.name + ": tier " + std::to_string(fn.tier)));
    }
    if (!fn.impl.starts_with("builtin:") && !fn.impl.starts_with("llm:")) {
      return make_error(LoadError::invalid(fn.name + ": impl " + debug_quote(fn.impl)));
    }
    // Must follow the prefix check above, which is the precondition of impl_kind_of.
    fn.impl_kind = impl_kind_of(fn.impl);
    if (!is_snake_case_ascii(fn.name)) {
      return make_error(LoadError::invalid("name " + debug_quote(fn.name) + " must be snake_case ascii"));
    }
    if (!registry.by_name_.emplace(fn.name, index).second) {
      return make_error(LoadError::invalid("duplicate name " + fn.name));
    }
    for (const ArgSpec& arg : fn.args) {
      if (std::string message = check_arg(fn, arg); !message.empty()) {
        return make_error(LoadError::invalid(std::move(message)));
      }
    }
    for (const std::string& alias : fn.aliases) {
      // Refuses a blank alias as well as one containing capitals, so no surface form has an empty
      // word list.
      if (split_words(alias).empty() || to_lower_full(alias) != alias) {
        return make_error(LoadError::invalid(fn.name + ": alias " + debug_quote(alias) + " must be lowercase words"));
      }
    }
    // The spoken forms of this function: its name if that is a single word, then its aliases. An
    // alias that repeats such a name is caught as a duplicate below.
    std::vector<std::vector<std::string>> own;
    if (fn.name.find('_') == std::string::npos) own.push_back({fn.name});
    for (const std::string& alias : fn.aliases) own.push_back(split_words_owned(alias));
    for (auto& words : own) {
      // insert copies the words, leaving them intact for the error message and for the move into
      // surfaces_.
      if (!seen_surfaces.insert(words).second) {
        return make_error(LoadError::invalid("duplicate surface form " + debug_quote(join_words(words))));
      }
      registry.surfaces_.push_back(Surface{std::move(words), index});
    }
    // Moved last, since the checks and messages above still read fn.
    registry.functions_.push_back(std::move(fn));
  }
  // Longer forms come first, so a scan from the front meets "trim fillers" before "delete". Forms
  // of equal length are in word order, and since duplicates were refused the result does not
  // depend on file order.
  std::stable_sort(registry.surfaces_.begin(), registry.surfaces_.end(), [](const Surface& a, const Surface& b) {
    if (a.words.size() != b.words.size()) return a.words.size() > b.words.size();
    return a.words < b.words;
  });
  return registry;
}

// Null for an unknown name. The pointer refers into this registry's own vector, so it must not
// outlive the registry.
const FunctionSpec* Registry::lookup(std::string_view name) const {
  const auto index = index_of(name);
  return index ? &functions_[*index] : nullptr;
}

// For names known to be present; the assert states that precondition, and lookup is the choice
// when a name may be missing.
const FunctionSpec& Registry::function_named(std::string_view name) const {
  const FunctionSpec* function = lookup(name);
  assert(function != nullptr && "a function name the registry holds");
  return *function;
}

// Looks among function names alone; an alias is not found here.
std::optional<std::size_t> Registry::index_of(std::string_view name) const {
  const auto it = by_name_.find(std::string(name));
  if (it == by_name_.end()) return std::nullopt;
  return it->second;
}

// True for a function name, underscores included, or a surface form of exactly one word. The alias
// "trim fillers" does not by itself make "trim" a function word.
bool Registry::is_function_word(std::string_view word) const {
  if (by_name_.contains(std::string(word))) return true;
  return std::any_of(surfaces_.begin(), surfaces_.end(),
                     [&](const Surface& s) { return s.words.size() == 1 && s.words.front() == word; });
}

namespace {

// Process-wide flags that order enabling against the first canonical load. The first asks for the
// verbs; the second is raised once that load begins and is not lowered again.
std::atomic<bool> region_verbs_on{false};
std::atomic<bool> canonical_read{false};

}  // namespace

std::string registry_text_with_region_verbs(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  bool inside = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    // The line keeps its newline, so joining the pieces restores the text exactly; a last line
    // without a newline takes the rest.
    const std::string_view line = text.substr(0, end == std::string_view::npos ? text.size() : end + 1);
    text.remove_prefix(line.size());
    // The marker lines are copied as they stand. They begin with "#", so they remain YAML
    // comments.
    if (line.starts_with(kRegionVerbsBegin)) inside = true;
    else if (line.starts_with(kRegionVerbsEnd)) inside = false;
    else if (inside && line.starts_with('#')) {
      // Removes a single "#" and leaves the indentation after it: "#  - name" becomes "  - name".
      out += line.substr(1);
      continue;
    }
    out += line;
  }
  return out;
}

bool enable_region_verbs() {
  if (canonical_read.load()) return false;
  region_verbs_on.store(true);
  // Checked again because a first load may start between the check above and the store. If the
  // flag is still down here, that load has yet to raise it and will therefore see the verbs
  // enabled, so true guarantees they are included.
  return !canonical_read.load();
}

bool region_verbs_enabled() { return region_verbs_on.load(); }

Registry load_canonical_registry() {
  // The built-in text never changes: it is read once per process, and every engine gets a copy.
  static const Registry canonical = [] {
    // Raised before region_verbs_on is read; in the opposite order, enable_region_verbs could
    // return true after this load had already chosen the text without the verbs.
    canonical_read.store(true);
    if (region_verbs_on.load()) return load_builtin_registry(registry_text_with_region_verbs());
    return load_builtin_registry(CANONICAL_REGISTRY_YAML);
  }();
  return canonical;
}

Registry load_builtin_registry(std::string_view text) {
  auto registry = Registry::load(text);
  if (!registry) fatal_error("canonical registry is valid: " + registry.error().debug_text());
  for (const FunctionSpec& fn : registry->functions()) {
    // Registry::load lets an unknown builtin operation through as OtherBuiltin. In built-in text
    // it is fatal, so a misspelt operation stops the program at load and not when the function is
    // first used.
    if (fn.impl_kind != ImplKind::OtherBuiltin) continue;
    const LoadError error = LoadError::invalid(fn.name + ": unknown builtin impl " + debug_quote(fn.impl));
    fatal_error("canonical registry is valid: " + error.debug_text());
  }
  return std::move(registry).value();
}

}  // namespace quillon
