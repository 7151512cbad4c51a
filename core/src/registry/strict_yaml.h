// A strict reading layer over yaml-cpp for the built-in texts and the records shaped like them.
// yaml-cpp accepts duplicate keys, undeclared keys and "yes" as true; this layer refuses all of that:
// a text holds exactly one document, each record declares its keys, booleans are true or false (also
// True, TRUE, False, FALSE), numbers are plain decimal digits within their field's width.
//
// Errors are thrown as YamlError inside a read and caught at the loader's boundary, which turns them
// into a LoadError value; nothing escapes the loaders.
#pragma once

#include <yaml-cpp/yaml.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quillon::strict_yaml {

class YamlError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses `text`, which must hold exactly one YAML document.
YAML::Node parse_one_document(std::string_view text);

// Throws YamlError with "<path>: <problem> at line L, column C".
[[noreturn]] void fail(const YAML::Node& at, const std::string& path, const std::string& problem);

// A mapping with a fixed set of declared keys. Construction refuses a non-mapping, a key given
// twice and any undeclared key; `required` refuses a missing key.
class Record {
 public:
  Record(const YAML::Node& node, std::string path, std::initializer_list<std::string_view> declared);

  YAML::Node required(std::string_view key) const;
  std::optional<YAML::Node> optional(std::string_view key) const;  // absent or null: nothing
  std::string field_path(std::string_view key) const { return path_ + "." + std::string(key); }
  const std::string& path() const { return path_; }

 private:
  YAML::Node node_;
  std::string path_;
  std::vector<std::pair<std::string, YAML::Node>> fields_;
};

std::string as_string(const YAML::Node& node, const std::string& path);
bool as_bool(const YAML::Node& node, const std::string& path);
std::uint64_t as_unsigned(const YAML::Node& node, const std::string& path, std::uint64_t max);
std::vector<YAML::Node> as_sequence(const YAML::Node& node, const std::string& path);
std::vector<std::string> as_string_list(const YAML::Node& node, const std::string& path);

// A plain scalar naming one of `names`; returns its index.
std::size_t as_name(const YAML::Node& node, const std::string& path,
                    const std::vector<std::string_view>& names);

}  // namespace quillon::strict_yaml
