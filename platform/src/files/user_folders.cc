#include "files/user_folders.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string_view>

#include "config/environment.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;

// `value` between quotes, bytes outside printable ASCII as \xNN, the way an error shows a raw value.
std::string quoted_bytes(std::string_view value) {
  std::string out = "\"";
  for (unsigned char c : value) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

Result<std::string> home_text() {
  const char* raw = std::getenv("HOME");
  if (raw == nullptr) return make_error(std::string("environment variable not found"));
  if (!is_valid_utf8(raw)) return make_error("environment variable was not valid unicode: " + quoted_bytes(raw));
  return std::string(raw);
}

// A shell-style value of os-release or user-dirs.dirs: one pair of double or single quotes removed,
// and inside double quotes a backslash keeps the next character.
std::string unquoted(std::string_view value) {
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t' || value.back() == '\r')) {
    value.remove_suffix(1);
  }
  if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
    return std::string(value.substr(1, value.size() - 2));
  }
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
    value = value.substr(1, value.size() - 2);
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (value[i] == '\\' && i + 1 < value.size()) ++i;
      out += value[i];
    }
    return out;
  }
  return std::string(value);
}

// The value of `key` in a file of KEY=value lines (comments start with '#'); the last one counts.
std::optional<std::string> assignment_in(const fs::path& file, std::string_view key) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::optional<std::string> found;
  std::string line;
  while (std::getline(in, line)) {
    std::string_view view = line;
    while (!view.empty() && (view.front() == ' ' || view.front() == '\t')) view.remove_prefix(1);
    if (view.empty() || view.front() == '#') continue;
    if (view.size() > key.size() && view.substr(0, key.size()) == key && view[key.size()] == '=') {
      found = unquoted(view.substr(key.size() + 1));
    }
  }
  return found;
}

// XDG_DOWNLOAD_DIR as an absolute folder, when the user's user-dirs.dirs names one.
std::optional<fs::path> configured_download_folder(const std::optional<std::string>& home) {
  fs::path config;
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg != nullptr && xdg[0] == '/') {
    config = xdg;
  } else if (home) {
    config = fs::path(*home) / ".config";
  } else {
    return std::nullopt;
  }
  std::optional<std::string> value = assignment_in(config / "user-dirs.dirs", "XDG_DOWNLOAD_DIR");
  if (!value || value->empty()) return std::nullopt;
  constexpr std::string_view kHome = "$HOME";
  if (std::string_view(*value).substr(0, kHome.size()) == kHome) {
    std::string_view rest = std::string_view(*value).substr(kHome.size());
    if (!home || (!rest.empty() && rest.front() != '/')) return std::nullopt;
    rest.remove_prefix(rest.empty() ? 0 : 1);
    // "$HOME/" alone is how the user turns the folder off: the home folder is no download folder.
    if (rest.empty()) return std::nullopt;
    return fs::path(*home) / rest;
  }
  if (value->front() != '/' || !is_valid_utf8(*value)) return std::nullopt;
  return fs::path(*value);
}

}  // namespace

Result<fs::path> download_folder() {
  Result<std::string> home = home_text();
  std::optional<std::string> usable_home;
  if (home) usable_home = *home;
  if (std::optional<fs::path> configured = configured_download_folder(usable_home)) return *configured;
  if (!home) return make_error(home.error());
  return fs::path(*home) / "Downloads";
}

std::string system_name_from(std::span<const fs::path> files) {
  for (const fs::path& file : files) {
    std::optional<std::string> name = assignment_in(file, "PRETTY_NAME");
    if (name && !name->empty()) return *name;
  }
  return "unknown";
}

std::string system_name() {
  static const fs::path kFiles[] = {"/etc/os-release", "/usr/lib/os-release"};
  return system_name_from(kFiles);
}

}  // namespace quillon
