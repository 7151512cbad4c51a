/*
 * Reads YAML more strictly than yaml-cpp does by itself and reports problems as YamlError with a
 * field path and a position. A text first passes through parse_one_document, which insists on
 * exactly one document. Record then checks the keys of a mapping and hands out its values, and the
 * as_ functions convert those values to C++ types. Failures found in a node go through fail, which
 * throws, so the first problem ends the reading.
 */
#include "registry/strict_yaml.h"

#include <yaml-cpp/eventhandler.h>

#include <algorithm>
#include <sstream>

namespace quillon::strict_yaml {
namespace {

// yaml-cpp tags an unquoted scalar "?" and a quoted one "!", so this tells 1 from "1". Untagged
// collections carry "?" as well, so callers also test IsScalar.
bool is_plain(const YAML::Node& node) { return node.Tag() == "?"; }

template <typename Names>
std::string join_declared(const Names& names) {
  std::string out;
  for (std::string_view name : names) {
    if (!out.empty()) out += ", ";
    out += "`" + std::string(name) + "`";
  }
  return out;
}

// Counts the documents of a text without building them. yaml-cpp 0.7 reports an empty document
// again and again without reading on at some stray tokens (a "," outside any collection), so
// YAML::LoadAll never returns and fills the memory; a document that starts where the one before it
// started is that loop, and counting stops there.
class DocumentCounter : public YAML::EventHandler {
 public:
  std::size_t documents = 0;
  std::optional<YAML::Mark> stuck_at;

  // The first document may start at position 0, which is also the initial last_start_, so the
  // comparison counts only once a document has been seen.
  void OnDocumentStart(const YAML::Mark& mark) override {
    if (documents > 0 && mark.pos <= last_start_) stuck_at = mark;
    last_start_ = mark.pos;
    ++documents;
  }
  void OnDocumentEnd() override {}
  void OnNull(const YAML::Mark&, YAML::anchor_t) override {}
  void OnAlias(const YAML::Mark&, YAML::anchor_t) override {}
  void OnScalar(const YAML::Mark&, const std::string&, YAML::anchor_t, const std::string&) override {}
  void OnSequenceStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnSequenceEnd() override {}
  void OnMapStart(const YAML::Mark&, const std::string&, YAML::anchor_t, YAML::EmitterStyle::value) override {}
  void OnMapEnd() override {}

 private:
  int last_start_ = 0;
};

}  // namespace

// Parses the text twice: a counting pass, then the real load. YAML::Load reads only the first
// document, so without the count a second one would go unnoticed.
YAML::Node parse_one_document(std::string_view text) {
  const std::string owned(text);
  DocumentCounter counter;
  try {
    std::istringstream stream(owned);
    YAML::Parser parser(stream);
    while (!counter.stuck_at && parser.HandleNextDocument(counter)) {
    }
  } catch (const YAML::Exception& e) {
    throw YamlError(e.what());
  }
  // Must come before the count checks: a stuck parser has reported at least two documents, and the
  // text would be described as holding several.
  if (counter.stuck_at) {
    throw YamlError("unreadable YAML at line " + std::to_string(counter.stuck_at->line + 1) + ", column " +
                    std::to_string(counter.stuck_at->column + 1));
  }
  if (counter.documents == 0) throw YamlError("the text holds no YAML document");
  if (counter.documents > 1) {
    throw YamlError("the text holds " + std::to_string(counter.documents) +
                    " YAML documents; exactly one is expected");
  }
  try {
    return YAML::Load(owned);
  } catch (const YAML::Exception& e) {
    throw YamlError(e.what());
  }
}

// Does not return, which is why callers can end on it without a return value. An empty path stands
// for the top level. yaml-cpp counts lines and columns from 0, hence the + 1, and a negative line
// means the node has no position to report.
void fail(const YAML::Node& at, const std::string& path, const std::string& problem) {
  const YAML::Mark mark = at.Mark();
  std::string message = (path.empty() ? std::string("document") : path) + ": " + problem;
  if (mark.line >= 0) {
    message += " at line " + std::to_string(mark.line + 1) + ", column " + std::to_string(mark.column + 1);
  }
  throw YamlError(message);
}

// Checks the keys up front, so a misspelt field is reported even if nobody asks for it. Iterating
// over the node yields repeated keys one by one, which a lookup by key would hide.
Record::Record(const YAML::Node& node, std::string path, std::initializer_list<std::string_view> declared)
    : node_(node), path_(std::move(path)) {
  if (!node.IsMap()) fail(node, path_, "expected a mapping");
  for (auto it = node.begin(); it != node.end(); ++it) {
    if (!it->first.IsScalar()) fail(it->first, path_, "expected a plain key");
    std::string key = it->first.Scalar();
    if (std::find(declared.begin(), declared.end(), key) == declared.end()) {
      fail(it->first, path_, "unknown field `" + key + "`, expected one of " + join_declared(declared));
    }
    const bool seen = std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return f.first == key; });
    if (seen) fail(it->first, path_, "duplicate field `" + key + "`");
    fields_.emplace_back(std::move(key), it->second);
  }
}

// Returns a null value as it is, leaving the refusal to the conversion that follows; only an
// absent key fails here.
YAML::Node Record::required(std::string_view key) const {
  for (const auto& [name, value] : fields_) {
    if (name == key) return value;
  }
  fail(node_, path_, "missing field `" + std::string(key) + "`");
}

// A field written with a null value counts as absent, so "intro:" and "intro: ~" equal leaving it
// out.
std::optional<YAML::Node> Record::optional(std::string_view key) const {
  for (const auto& [name, value] : fields_) {
    if (name == key) {
      if (value.IsNull()) return std::nullopt;
      return value;
    }
  }
  return std::nullopt;
}

// Any scalar will do, quoted or not, so a plain 1 becomes the text "1". A null is not a scalar and
// is refused.
std::string as_string(const YAML::Node& node, const std::string& path) {
  if (!node.IsScalar()) fail(node, path, "expected a string");
  return node.Scalar();
}

// Other YAML spellings such as yes and on are refused, and so is a quoted "true".
bool as_bool(const YAML::Node& node, const std::string& path) {
  if (node.IsScalar() && is_plain(node)) {
    const std::string& s = node.Scalar();
    if (s == "true" || s == "True" || s == "TRUE") return true;
    if (s == "false" || s == "False" || s == "FALSE") return false;
  }
  fail(node, path, "expected a boolean (true or false)");
}

std::uint64_t as_unsigned(const YAML::Node& node, const std::string& path, std::uint64_t max) {
  // Without the empty test the loop below would not run and the result would be 0.
  if (!node.IsScalar() || !is_plain(node) || node.Scalar().empty()) fail(node, path, "expected an unsigned integer");
  const std::string& s = node.Scalar();
  std::uint64_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') fail(node, path, "expected an unsigned integer, found " + s);
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot overflow. With max 255, "255" passes because
    // 25 is not above (255 - 5) / 10 = 25, while "256" fails because 25 is above (255 - 6) / 10 =
    // 24. This needs a max of at least 9, or max - digit would wrap.
    if (value > (max - digit) / 10) fail(node, path, "number " + s + " is out of range (at most " + std::to_string(max) + ")");
    value = value * 10 + digit;
  }
  return value;
}

std::vector<YAML::Node> as_sequence(const YAML::Node& node, const std::string& path) {
  if (!node.IsSequence()) fail(node, path, "expected a sequence");
  std::vector<YAML::Node> items;
  for (const auto& item : node) items.push_back(item);
  return items;
}

std::vector<std::string> as_string_list(const YAML::Node& node, const std::string& path) {
  std::vector<std::string> out;
  const auto items = as_sequence(node, path);
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Adds the item's index to the path, so an error names the exact element, as in aliases[1].
    out.push_back(as_string(items[i], path + "[" + std::to_string(i) + "]"));
  }
  return out;
}

// Returns the position in names, so a caller that turns it into an enum must list the names in
// enum order. Matching is exact, and a quoted name is refused.
std::size_t as_name(const YAML::Node& node, const std::string& path,
                    const std::vector<std::string_view>& names) {
  if (node.IsScalar() && is_plain(node)) {
    const auto it = std::find(names.begin(), names.end(), node.Scalar());
    if (it != names.end()) return static_cast<std::size_t>(it - names.begin());
    fail(node, path, "unknown variant `" + node.Scalar() + "`, expected one of " + join_declared(names));
  }
  fail(node, path, "expected one of " + join_declared(names));
}

}  // namespace quillon::strict_yaml
