// The focused text field of another application as the desktop's accessibility layer shows it: who it
// is, which window it lives in, whether it is a password field, its selection, caret and text, and the
// write that replaces its selection. Every call is bounded (an application that does not answer costs
// at most a quarter second per call) and reports failure as an absent value or an error text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.h"

namespace quillon::target {

// One accessible object: the bus name of the application that serves it and its object path.
struct ElementId {
  std::string bus_name;
  std::string path;
  friend bool operator==(const ElementId&, const ElementId&) = default;

  // "{bus_name}|{path}": the form pins keep. Neither part contains '|'.
  std::string key() const { return bus_name + "|" + path; }
  static std::optional<ElementId> from_key(std::string_view key) {
    const auto bar = key.find('|');
    if (bar == std::string_view::npos || bar == 0 || bar + 1 == key.size()) return std::nullopt;
    return ElementId{std::string(key.substr(0, bar)), std::string(key.substr(bar + 1))};
  }
};

// The field that has the keyboard focus.
struct FocusedElement {
  ElementId id;
  // The key (ElementId::key) of the element's top-level frame; none when it has none.
  std::optional<std::string> window;
  bool password = false;  // a password field: its text is never read or written
  bool editable = false;  // it takes writes (EDITABLE with an editable-text interface)
  friend bool operator==(const FocusedElement&, const FocusedElement&) = default;
};

// A range of characters (Unicode scalar values) of the element's text, `start` <= `end`; an empty range
// is the caret.
struct TextRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

// A rectangle on the screen, in logical points (device pixels divided by the scale).
struct Extents {
  double x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const Extents&, const Extents&) = default;
};

inline constexpr std::string_view kNotEditable = "the field does not take text";

class Accessibility {
 public:
  virtual ~Accessibility() = default;

  // The focused element of the front application; none when nothing has the focus or the application
  // does not answer.
  virtual std::optional<FocusedElement> focused_element() = 0;
  // The selection, or the caret as an empty range; none when unreadable.
  virtual std::optional<TextRange> selection(const ElementId& element) = 0;
  // The selected text; none when unreadable, when nothing is selected, or for a password field.
  virtual std::optional<std::string> selected_text(const ElementId& element) = 0;
  // The screen extents of the selection (of the character at the caret when nothing is selected);
  // none when unreadable or not finite.
  virtual std::optional<Extents> selection_extents(const ElementId& element) = 0;
  // Selects `range` (an empty range places the caret there). Errors: the accessibility layer's text,
  // or "the application did not answer".
  virtual Status set_selection(const ElementId& element, TextRange range) = 0;
  // Replaces the selection with `text` (inserts at the caret when nothing is selected) and leaves the
  // caret after it where the application does. Errors: kNotEditable for a field that takes no text
  // (and for a password field), else the accessibility layer's own text.
  virtual Status write_text(const ElementId& element, std::string_view text) = 0;
};

}  // namespace quillon::target
