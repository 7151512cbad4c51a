// The desktop around a target application, one reference per layer, as the insertion logic takes it.
#pragma once

#include "target/accessibility.h"
#include "target/clipboard.h"
#include "target/front_app.h"
#include "target/keys.h"
#include "target/secure_input.h"

namespace quillon::target {

struct TargetDesktop {
  FrontAppSource& front;
  Accessibility& accessibility;
  SecureInput& secure;
  KeyPoster& keys;
  Clipboard& clipboard;
};

}  // namespace quillon::target
