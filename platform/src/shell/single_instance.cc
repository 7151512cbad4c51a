/*
 * Finds out whether this process is the first to hold an application id, and lets a later one wake
 * the first. claim must come first: its registration settles the remote flag that is_secondary
 * reads and activate_primary depends on. In the first copy, GLib's "activate" signal goes through
 * on_activate to the handler stored by on_activated.
 */
#include "shell/single_instance.h"

#include <gio/gio.h>

#include <utility>

namespace quillon::platform {

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::string& app_id) {
  if (!g_application_id_is_valid(app_id.c_str())) return make_error("invalid application id " + app_id);
  GApplication* application = g_application_new(app_id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  // Owned before registering, so the error return below also disconnects the signal and drops the
  // reference.
  std::unique_ptr<SingleInstance> instance(new SingleInstance(application));
  GError* failure = nullptr;
  // Without a session bus this succeeds as a first copy that no other copy can find.
  if (!g_application_register(application, nullptr, &failure)) {
    std::string error = "cannot register " + app_id + " on the session bus: " +
                        (failure != nullptr ? failure->message : "unknown error");
    g_clear_error(&failure);
    return make_error(std::move(error));
  }
  return instance;
}

SingleInstance::SingleInstance(GApplication* application) : application_(application) {
  g_signal_connect(application_, "activate", G_CALLBACK(&SingleInstance::on_activate), this);
}

SingleInstance::~SingleInstance() {
  // The application outlives the unref if anything else holds a reference, and a later signal
  // would then reach on_activate with a dangling pointer.
  g_signal_handlers_disconnect_by_data(application_, this);
  g_object_unref(application_);
}

bool SingleInstance::is_secondary() const { return g_application_get_is_remote(application_); }

Status SingleInstance::activate_primary() {
  // On the first copy the call below would emit "activate" in this process and run its own
  // handler.
  if (!is_secondary()) return make_error("this is the first copy: there is no other to activate");
  g_application_activate(application_);
  // The request is sent without waiting for an answer; it must leave before this process ends.
  GDBusConnection* bus = g_application_get_dbus_connection(application_);
  if (bus == nullptr) return make_error("no session bus connection to reach the running copy");
  GError* failure = nullptr;
  if (!g_dbus_connection_flush_sync(bus, nullptr, &failure)) {
    std::string error = std::string("cannot reach the running copy: ") +
                        (failure != nullptr ? failure->message : "unknown error");
    g_clear_error(&failure);
    return make_error(std::move(error));
  }
  return ok_status();
}

void SingleInstance::on_activated(std::function<void()> handler) { handler_ = std::move(handler); }

void SingleInstance::on_activate(GApplication*, void* self) {
  auto handler = static_cast<SingleInstance*>(self)->handler_;  // a copy: the handler may replace itself
  // Calling an empty std::function would throw through GLib's C frames.
  if (handler) handler();
}

}  // namespace quillon::platform
