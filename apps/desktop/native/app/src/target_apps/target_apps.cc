#include "target_apps/target_apps.h"

#include "startup/run.h"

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

// The program does not read the desktop's focus yet: no front application, no field, so every take
// has an application-level target only and no focus check ever warns.
class UnreadDesktop final : public TargetApps {
 public:
  std::optional<FrontApp> front_app() override { return std::nullopt; }
  FieldRead read_field_pin(bool, bool) override { return {}; }
  FieldCheck check_field_pin(const FieldPin&) override { return FieldCheck::Match; }
  std::string own_bundle_id() override { return kApplicationId; }
};

}  // namespace

TargetApps& target_apps() {
  static UnreadDesktop desktop;
  return desktop;
}

}  // namespace quillon
