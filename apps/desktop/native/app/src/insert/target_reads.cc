/*
 * Turns the answers of the desktop's layers into the program's own target types. Each call asks
 * the desktop again, so two calls can see different fields; read_field_pin therefore takes pin,
 * caret and selection from a single focused element.
 */
#include "insert/target_reads.h"

#include <cmath>

namespace quillon {

std::optional<FrontApp> read_front_app(target::FrontAppSource& front) {
  const std::optional<target::TargetApp> app = front.front_app();
  if (!app) return std::nullopt;
  return FrontApp{app->name, app->pid, app->app_class};
}

bool secure_field(target::SecureInput& secure, target::Accessibility& accessibility) {
  if (secure.secure_input_on()) return true;
  const std::optional<target::FocusedElement> focused = accessibility.focused_element();
  return focused && focused->password;
}

FieldCheck check_field_pin(target::Accessibility& accessibility, const FieldPin& pin) {
  const std::optional<target::FocusedElement> focused = accessibility.focused_element();
  if (!focused) return FieldCheck::NoFocus;
  // The same element matches whatever its window says, so windows matter just for telling the two
  // kinds of change apart.
  if (focused->id.key() == pin.element) return FieldCheck::Match;
  if (pin.window && focused->window && *pin.window == *focused->window) return FieldCheck::ElementChanged;
  return focused->window ? FieldCheck::WindowChanged : FieldCheck::ElementChanged;
}

std::optional<CaretRect> caret_rect(const target::Extents& extents) {
  if (!std::isfinite(extents.width) || !std::isfinite(extents.height)) return std::nullopt;
  return CaretRect{extents.x, extents.y, extents.width, extents.height};
}

FieldRead DesktopTargetApps::read_field_pin(bool want_selection, bool want_caret) {
  FieldRead read;
  read.secure = desktop_.secure.secure_input_on();
  const std::optional<target::FocusedElement> focused = desktop_.accessibility.focused_element();
  // With no focused element the secure-input state is still reported, and the pin stays empty.
  if (!focused) return read;
  // Has to be settled before the selection is considered: a password field's text is not to be
  // read.
  read.secure = read.secure || focused->password;
  read.pin = FieldPin{focused->id.key(), focused->window};
  if (want_caret) {
    if (const auto extents = desktop_.accessibility.selection_extents(focused->id)) read.caret = caret_rect(*extents);
  }
  if (want_selection && !read.secure) read.selected_text = desktop_.accessibility.selected_text(focused->id);
  return read;
}

}  // namespace quillon
