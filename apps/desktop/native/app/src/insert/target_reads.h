// Where the user's text is to go, read from the desktop's layers: the front application, the focused
// field and its window, whether it is a password field or the keyboard is held for secure input, and
// whether the focus is still on a field pinned earlier. Stateless reads; any thread.
#pragma once

#include <optional>
#include <string>

#include "target/target_desktop.h"
#include "target_apps/target_apps.h"

namespace quillon {

// The front application with its window class as the bundle id; none when nothing is in front.
std::optional<FrontApp> read_front_app(target::FrontAppSource& front);

// The secure-field test every insertion, paste-back and summon read applies: secure input first, the
// focused element only while it is off.
bool secure_field(target::SecureInput& secure, target::Accessibility& accessibility);

// Where the focus is now against `pin`. A pin without a window reports WindowChanged as soon as the
// new focus has a window, ElementChanged while it has none.
FieldCheck check_field_pin(target::Accessibility& accessibility, const FieldPin& pin);

// The caret's rectangle; none when either side is not finite.
std::optional<CaretRect> caret_rect(const target::Extents& extents);

// The program's desktop over the target layers.
class DesktopTargetApps final : public TargetApps {
 public:
  DesktopTargetApps(target::TargetDesktop desktop, std::string own_id)
      : desktop_(desktop), own_id_(std::move(own_id)) {}

  std::optional<FrontApp> front_app() override { return read_front_app(desktop_.front); }
  FieldRead read_field_pin(bool want_selection, bool want_caret) override;
  FieldCheck check_field_pin(const FieldPin& pin) override {
    return quillon::check_field_pin(desktop_.accessibility, pin);
  }
  std::string own_bundle_id() override { return own_id_; }

 private:
  target::TargetDesktop desktop_;
  std::string own_id_;
};

}  // namespace quillon
