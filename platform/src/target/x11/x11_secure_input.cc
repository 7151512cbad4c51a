/*
 * Tells whether another client holds the keyboard by asking for the grab and reading the status:
 * success means it was free and the grab is given back at once, while "already grabbed" counts as
 * secure unless the callback claims it. Both queries share one connection and take turns under
 * mutex_.
 */
#include "target/x11/x11_secure_input.h"

#include "target/x11/xcb_connection.h"

namespace quillon::target {

Result<std::unique_ptr<X11SecureInput>> X11SecureInput::open(std::function<bool()> own_grab_active,
                                                             const std::string& display) {
  auto xcb = XcbConnection::open(display);
  if (!xcb) return make_error(std::string("cannot open the X display"));
  return std::unique_ptr<X11SecureInput>(new X11SecureInput(std::move(xcb), std::move(own_grab_active)));
}

X11SecureInput::X11SecureInput(std::unique_ptr<XcbConnection> xcb, std::function<bool()> own_grab_active)
    : xcb_(std::move(xcb)), own_grab_active_(std::move(own_grab_active)) {}
X11SecureInput::~X11SecureInput() = default;

bool X11SecureInput::secure_input_on() {
  std::lock_guard lock(mutex_);
  xcb_connection_t* c = xcb_->get();
  XcbReply<xcb_grab_keyboard_reply_t> reply(xcb_grab_keyboard_reply(
      c, xcb_grab_keyboard(c, 0, xcb_->root(), XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC),
      nullptr));
  if (!reply) return false;
  if (reply->status == XCB_GRAB_STATUS_SUCCESS) {
    // Held for one round trip only: keys typed in that instant are the only ones it could take.
    xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
    // The ungrab has no reply to wait for, so without the flush it could stay in the output buffer
    // and leave the keyboard grabbed.
    xcb_flush(c);
    return false;
  }
  if (reply->status != XCB_GRAB_STATUS_ALREADY_GRABBED) return false;  // frozen or not viewable: no answer
  // The callback runs with mutex_ held, so it must not call back into this object. With no
  // callback set, a foreign grab is assumed.
  return !(own_grab_active_ && own_grab_active_());
}

bool X11SecureInput::input_trusted() {
  std::lock_guard lock(mutex_);
  return xcb_->has_extension("XTEST");
}

}  // namespace quillon::target
