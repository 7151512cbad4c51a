// Secure input on X11: some other client holds the keyboard (a password prompt or a screen locker
// grabs it), found by trying to grab it ourselves. Our own shell's shortcut grabs turn active while a
// chord is held; the shell says so, and that is not secure input. Trust: the display offers XTEST.
// Its own display connection; thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "target/secure_input.h"
#include "util/result.h"

namespace quillon::target {

class XcbConnection;

class X11SecureInput final : public SecureInput {
 public:
  // `own_grab_active` answers whether our shell holds the keyboard now (a shortcut chord is down).
  static Result<std::unique_ptr<X11SecureInput>> open(std::function<bool()> own_grab_active,
                                                      const std::string& display = "");
  ~X11SecureInput() override;

  bool secure_input_on() override;
  bool input_trusted() override;

 private:
  X11SecureInput(std::unique_ptr<XcbConnection> xcb, std::function<bool()> own_grab_active);

  std::mutex mutex_;
  std::unique_ptr<XcbConnection> xcb_;  // under mutex_
  std::function<bool()> own_grab_active_;
};

}  // namespace quillon::target
