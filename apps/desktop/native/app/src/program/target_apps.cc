#include "target_apps/target_apps.h"

#include "program/program_desktop.h"

namespace quillon {

std::string_view field_check_name(FieldCheck check) {
  switch (check) {
    case FieldCheck::Match: return "Match";
    case FieldCheck::ElementChanged: return "ElementChanged";
    case FieldCheck::WindowChanged: return "WindowChanged";
    case FieldCheck::NoFocus: return "NoFocus";
  }
  return "NoFocus";
}

namespace {

// The desktop's answers while it is open; before it opens (and without an X11 session) there is no
// front application and no field, so every take has an application-level target at most.
class ProgramTargetApps final : public TargetApps {
 public:
  std::optional<FrontApp> front_app() override {
    const auto desktop = program_desktop();
    return desktop ? targets_of(*desktop).front_app() : std::nullopt;
  }
  FieldRead read_field_pin(bool want_selection, bool want_caret) override {
    const auto desktop = program_desktop();
    return desktop ? targets_of(*desktop).read_field_pin(want_selection, want_caret) : FieldRead{};
  }
  FieldCheck check_field_pin(const FieldPin& pin) override {
    const auto desktop = program_desktop();
    return desktop ? targets_of(*desktop).check_field_pin(pin) : FieldCheck::NoFocus;
  }
  std::string own_bundle_id() override { return std::string(kOwnWindowClass); }
};

}  // namespace

TargetApps& target_apps() {
  static ProgramTargetApps desktop;
  return desktop;
}

}  // namespace quillon
