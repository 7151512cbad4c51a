// The desktop around the pill: which application is in front, which field has the keyboard focus, and
// whether that field is still the one a take was summoned over. Callers go through `target_apps()`;
// tests hand theirs a RecordingTargetApps.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pill_state/pill_state.h"

namespace quillon {

// The focus now against a pin taken earlier.
enum class FieldCheck {
  Match,           // the pinned element still has the focus
  ElementChanged,  // another element of the same window has it
  WindowChanged,   // the focused element belongs to another window
  NoFocus,         // nothing has the focus
};
std::string_view field_check_name(FieldCheck check);

// What one read of the focused field found.
struct FieldRead {
  std::optional<CaretRect> caret{};
  std::optional<FieldPin> pin{};
  std::optional<std::string> selected_text{};  // only when asked for and the field is not secure
  bool secure = false;  // a password field, or the desktop grabs the keyboard for secure input
};

class TargetApps {
 public:
  virtual ~TargetApps() = default;

  // The frontmost application, or none. Cheap: callable on the dispatcher thread.
  virtual std::optional<FrontApp> front_app() = 0;
  // Reads the secure-input state, then the focused element: its pin (with its window when it has
  // one), the caret rectangle when `want_caret`, the selected text when `want_selection` and the field
  // is not secure. With no focused element: no pin, no text, no caret, only the secure flag. May be
  // slow (an unresponsive application): never called on the dispatcher thread.
  virtual FieldRead read_field_pin(bool want_selection, bool want_caret) = 0;
  // Where the focus is now against `pin`.
  virtual FieldCheck check_field_pin(const FieldPin& pin) = 0;
  // The identifier the desktop knows this program by, so that a take summoned over the program's own
  // window is told apart from one over a foreign application.
  virtual std::string own_bundle_id() = 0;
};

// The program's desktop.
TargetApps& target_apps();

}  // namespace quillon
