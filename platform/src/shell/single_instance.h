// One running copy per desktop session. The first copy owns the application id on the session bus (a
// GApplication); a later copy finds it there, asks it to activate and leaves, so launching the program
// again from a menu or a terminal brings the running copy forward instead of failing on its data lock.
// Without a session bus every copy counts as the first and the caller's own checks decide.
//
// Threads: claim and the calls after it on the main thread, before the shell's loop runs. Activations
// from later copies arrive through the default GLib main context, which only the desktop shell's loop
// runs (the display-free shell has no window to bring forward).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "util/result.h"

typedef struct _GApplication GApplication;

namespace quillon::platform {

class SingleInstance {
 public:
  // Registers `app_id` ("com.quillon.app") on the session bus. An error when the bus answered with a
  // failure; a missing bus is not one.
  static Result<std::unique_ptr<SingleInstance>> claim(const std::string& app_id);
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // True when another copy owns the id.
  bool is_secondary() const;
  // Secondary only: asks the first copy to activate and waits until the request has left this process.
  Status activate_primary();
  // First copy: `handler` runs on the main thread each time a later copy asks; nullptr drops it.
  void on_activated(std::function<void()> handler);

 private:
  explicit SingleInstance(GApplication* application);
  static void on_activate(GApplication*, void* self);

  GApplication* application_;
  std::function<void()> handler_;
};

}  // namespace quillon::platform
