// Every target layer of an X11 desktop, opened together and owned together: the front application,
// AT-SPI, secure input, XTEST keys and the GTK clipboard. GTK must be initialised on its main thread
// first. Destroying it stops the accessibility thread before the front-application source it reads goes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "target/target_desktop.h"
#include "target/x11/atspi_accessibility.h"
#include "target/x11/x11_clipboard.h"
#include "target/x11/x11_front_app.h"
#include "target/x11/x11_secure_input.h"
#include "target/x11/xtest_keys.h"
#include "util/result.h"

namespace quillon::target {

class X11TargetDesktop {
 public:
  struct Options {
    std::string display;                   // empty: $DISPLAY
    std::function<bool()> own_grab_active;  // our shell holds the keyboard now (a chord is down)
    KeyTiming keys;
    KeySleep sleep;                         // empty: the real sleep
    ClipboardTiming clipboard;
    AtspiTiming accessibility;
  };
  static Result<std::unique_ptr<X11TargetDesktop>> open(Options options);

  TargetDesktop desktop() { return TargetDesktop{*front_, *accessibility_, *secure_, *keys_, *clipboard_}; }

 private:
  X11TargetDesktop() = default;
  std::unique_ptr<X11FrontApp> front_;
  std::unique_ptr<X11SecureInput> secure_;
  std::unique_ptr<XTestKeys> keys_;
  std::unique_ptr<X11Clipboard> clipboard_;
  std::unique_ptr<AtspiAccessibility> accessibility_;  // last: reads front_ from its thread
};

}  // namespace quillon::target
