/*
 * Keeps the main window's size and position across runs as a small JSON array in the settings
 * store. Saving reads the live window and skips values that are missing or empty; restoring parses
 * the stored text strictly and leaves the window alone unless all four numbers are valid. Window
 * events drive the saving, on close and on loss of focus.
 */
#include "program/window_geometry.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <limits>

#include "program/main_window.h"

namespace quillon {
namespace {

// A strict reader of the stored array; JSON white space is space, tab, line feed and carriage return.
class GeometryReader {
 public:
  explicit GeometryReader(std::string_view text) : text_(text) {}

  // Consumes c only when it is the next character after white space; on a mismatch that character
  // stays unread.
  bool expect(char c) {
    skip_space();
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  // A JSON integer: "-"? then "0" or a digit 1-9 followed by digits; no fraction, no exponent.
  std::optional<std::int64_t> integer() {
    skip_space();
    const std::size_t start = pos_;
    if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
    const std::size_t digits = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    // Catches both a missing number and a lone "-".
    if (pos_ == digits) return std::nullopt;
    if (text_[digits] == '0' && pos_ - digits > 1) return std::nullopt;  // leading zero
    // Without this check "1.5" would be read as 1, and the error would show only at the next
    // expected comma or bracket.
    if (pos_ < text_.size() && (text_[pos_] == '.' || text_[pos_] == 'e' || text_[pos_] == 'E')) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text_.data() + start, text_.data() + pos_, value);
    if (error != std::errc() || end != text_.data() + pos_) return std::nullopt;  // beyond 64 bits
    return value;
  }

  bool at_end() {
    skip_space();
    return pos_ == text_.size();
  }

 private:
  void skip_space() {
    while (pos_ < text_.size() &&
           (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// T must be narrower than 64 bits, or signed, so that both limits are compared as signed 64-bit
// values: for uint32_t, -1 is refused and 4294967295 is accepted.
template <typename T>
bool fits(std::int64_t value) {
  return value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max();
}

}  // namespace

// Width, height, x, y is the order the parser relies on: 1280 by 820 at (-40, 200) gives
// "[1280,820,-40,200]".
std::string format_window_geometry(platform::PhysicalSize size, platform::PhysicalPosition position) {
  return "[" + std::to_string(size.width) + "," + std::to_string(size.height) + "," + std::to_string(position.x) +
         "," + std::to_string(position.y) + "]";
}

std::optional<std::string> geometry_to_save(const std::optional<platform::PhysicalSize>& size,
                                            const std::optional<platform::PhysicalPosition>& position) {
  // A zero width or height is not saved, so the last usable geometry stays in the store.
  if (!size || !position || size->width == 0 || size->height == 0) return std::nullopt;
  return format_window_geometry(*size, *position);
}

std::optional<WindowGeometry> parse_window_geometry(std::string_view text) {
  GeometryReader reader(text);
  std::array<std::int64_t, 4> values{};
  if (!reader.expect('[')) return std::nullopt;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0 && !reader.expect(',')) return std::nullopt;
    const std::optional<std::int64_t> value = reader.integer();
    if (!value) return std::nullopt;
    values[i] = *value;
  }
  // Exactly four numbers are accepted: a fifth fails at the bracket, and text after the bracket
  // fails the end check.
  if (!reader.expect(']') || !reader.at_end()) return std::nullopt;
  // Checked before the casts below, which would otherwise wrap an oversized number into a
  // plausible one.
  if (!fits<std::uint32_t>(values[0]) || !fits<std::uint32_t>(values[1]) || !fits<std::int32_t>(values[2]) ||
      !fits<std::int32_t>(values[3])) {
    return std::nullopt;
  }
  return WindowGeometry{{static_cast<std::uint32_t>(values[0]), static_cast<std::uint32_t>(values[1])},
                        {static_cast<std::int32_t>(values[2]), static_cast<std::int32_t>(values[3])}};
}

void save_main_window_geometry(const Application& app, platform::Shell& shell) {
  if (!shell.has_window(kMainWindowLabel)) return;
  const std::optional<std::string> text =
      geometry_to_save(shell.inner_size(kMainWindowLabel), shell.outer_position(kMainWindowLabel));
  if (!text) return;
  auto store = app.state().store->lock();
  (void)store->put_setting(kWindowGeometryKey, *text);
}

void restore_main_window_geometry(const Application& app, platform::Shell& shell) {
  std::optional<std::string> stored;
  {
    // The lock ends with this block, so the store is not held while the window is resized and
    // moved.
    auto store = app.state().store->lock();
    stored = store->get_setting(kWindowGeometryKey);
  }
  if (!stored) return;
  const std::optional<WindowGeometry> geometry = parse_window_geometry(*stored);
  if (!geometry) return;
  (void)shell.set_inner_size(kMainWindowLabel, geometry->size);
  (void)shell.set_outer_position(kMainWindowLabel, geometry->position);
}

void on_main_window_event(const AppHandle& app, platform::Shell& shell, platform::WindowEventKind kind) {
  switch (kind) {
    case platform::WindowEventKind::CloseRequested:
      app->state().main_window_shown->store(false);
      // The window still exists at this point; once it is gone, the save would return without
      // writing.
      save_main_window_geometry(*app, shell);
      break;
    case platform::WindowEventKind::Unfocused:
      save_main_window_geometry(*app, shell);
      break;
    default:
      break;
  }
}

}  // namespace quillon
