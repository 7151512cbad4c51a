/*
 * Opens the layers in turn on the same display and hands them over as one object; a layer that
 * fails to open ends the sequence with its error.
 */
#include "target/x11/x11_target_desktop.h"

namespace quillon::target {

Result<std::unique_ptr<X11TargetDesktop>> X11TargetDesktop::open(Options options) {
  std::unique_ptr<X11TargetDesktop> desktop(new X11TargetDesktop());
  QUILLON_TRY_ASSIGN(desktop->front_, X11FrontApp::open(options.display));
  QUILLON_TRY_ASSIGN(desktop->secure_, X11SecureInput::open(std::move(options.own_grab_active), options.display));
  QUILLON_TRY_ASSIGN(desktop->keys_, XTestKeys::open(options.display, options.keys, std::move(options.sleep)));
  QUILLON_TRY_ASSIGN(desktop->clipboard_, X11Clipboard::open(options.display, options.clipboard));
  // Takes a reference to the front-application source, so front_ must be filled before this line.
  desktop->accessibility_ = std::make_unique<AtspiAccessibility>(*desktop->front_, options.accessibility);
  return desktop;
}

}  // namespace quillon::target
