// The failure of reading a built-in YAML text (the function registry or a filler list).
#pragma once

#include <ostream>
#include <string>

namespace quillon {

struct LoadError {
  enum class Kind { Yaml, Invalid };
  Kind kind;
  // Yaml: the reader's own message. Invalid: the message of the failed check.
  std::string message;

  static LoadError yaml(std::string message) { return {Kind::Yaml, std::move(message)}; }
  static LoadError invalid(std::string message) { return {Kind::Invalid, std::move(message)}; }

  // The variant name and its content in parentheses, an Invalid message in double quotes:
  // Invalid("duplicate name delete"). This is the text of the fatal message.
  std::string debug_text() const;

  bool operator==(const LoadError&) const = default;
  friend std::ostream& operator<<(std::ostream& os, const LoadError& e) { return os << e.debug_text(); }
};

}  // namespace quillon
