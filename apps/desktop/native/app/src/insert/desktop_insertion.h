// Insertion into the application that had the focus, on the desktop's target layers: entry checks
// (cancel, empty text, secure field, input permission, the target application and field), then the
// strategies chosen for the application, tried in turn until one lands. A strategy that may have put
// text in the field ends the insertion: nothing is ever inserted twice.
#pragma once

#include <chrono>
#include <functional>

#include <string>

#include "insert/insert_plan.h"
#include "insert/pasteboard.h"
#include "target/target_desktop.h"
#include "target_apps/insertion.h"

namespace quillon {

// The accessibility write's answer: verified, accepted but not seen to move the selection, or refused.
struct AxWrite {
  enum class Kind { Written, NotAdvanced, Failed } kind = Kind::Failed;
  std::string message;
};

// Replaces the element's selection with `text` and checks that the selection moved on: with a
// selection read before, only a later start counts; without one, any selection read after.
AxWrite ax_write_selected_text(target::Accessibility& accessibility, const target::ElementId& element, bool editable,
                               std::string_view text);

inline constexpr std::string_view kNeedsInputPermission =
    "Quillon needs the Accessibility permission to insert text \u2014 grant it in your desktop's settings \u2192 "
    "Accessibility";

// Our own shortcut still held down. While the key that sent the take is down, each of its repeats gives
// our grab the keyboard for a moment (the target's field then reads as unfocused, and keys posted in
// that moment come back to us), and what we post would mix with the keys the user holds. Insertion
// waits for the release, up to kShortcutReleaseBound.
struct HeldShortcut {
  std::function<bool()> held;                            // empty: never waits
  std::function<void(std::chrono::milliseconds)> sleep;  // the wait between two looks
};
inline constexpr std::chrono::milliseconds kShortcutReleaseBound{1000};

class DesktopInsertion final : public Insertion {
 public:
  DesktopInsertion(target::TargetDesktop desktop, PasteboardRestorer& restorer, AxWriteMemo& memo, SteadyNow now,
                   LogSink log, HeldShortcut shortcut = {})
      : desktop_(desktop),
        restorer_(restorer),
        memo_(memo),
        now_(std::move(now)),
        log_(std::move(log)),
        shortcut_(std::move(shortcut)) {}

  InsertResult insert_into_target(const RenderedText& text, const StringMap& app_overrides,
                                  const std::optional<FrontApp>& front_app, const std::optional<FieldPin>& pin,
                                  const DeliveryToken& token) override;

 private:
  target::TargetDesktop desktop_;
  PasteboardRestorer& restorer_;
  AxWriteMemo& memo_;
  SteadyNow now_;
  LogSink log_;
  HeldShortcut shortcut_;
};

}  // namespace quillon
