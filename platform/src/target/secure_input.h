// Whether typing into the desktop is safe to read or fake: secure input (some program holds the whole
// keyboard, as password prompts and screen lockers do) and whether this program may fake input at all.
#pragma once

namespace quillon::target {

class SecureInput {
 public:
  virtual ~SecureInput() = default;
  // True while another program holds the keyboard. Our own shortcut grabs, active while a chord is
  // held, do not count.
  virtual bool secure_input_on() = 0;
  // True when this program can synthesise input on the display. Never prompts.
  virtual bool input_trusted() = 0;
};

}  // namespace quillon::target
