/*
 * Lets a test run script in a page and act on the trays through the parts of the running shell.
 * Page calls come back through a CommandReply callback, which run_in_page turns into a wait with a
 * time limit; tray calls go through on_main and return its result directly.
 */
#include "shell_testing/gtk_test_shell.h"

#include <future>
#include <memory>
#include <utility>

#include "shell/gtk_shell_parts.h"

namespace quillon::platform {

std::unique_ptr<GtkTestShell> GtkTestShell::create() {
  if (!open_display()) return nullptr;
  // make_unique cannot reach the private constructor, so new is called from inside the class.
  return std::unique_ptr<GtkTestShell>(new GtkTestShell());
}

void GtkTestShell::call_page_function(std::string_view label, std::string body,
                                      std::function<void(CommandReply)> done) {
  // Shared because two lambdas need the one callback: the page call and the error post below.
  auto shared_done = std::make_shared<std::function<void(CommandReply)>>(std::move(done));
  const Status status = parts().with_window(label, [body = std::move(body), shared_done](WebWindow& window) {
    GtkWindows::call_page_function(window, body, *shared_done);
  });
  // A failed status still reaches the callback, as {false, error}, posted to the loop instead of
  // called from here.
  if (!status) parts().loop.post([shared_done, error = status.error()] { (*shared_done)({false, error}); });
}

CommandReply GtkTestShell::run_in_page(std::string_view label, std::string body, std::chrono::milliseconds bound) {
  // The callback shares the promise, so a reply that comes after the time limit still has
  // somewhere to go.
  auto reply = std::make_shared<std::promise<CommandReply>>();
  std::future<CommandReply> future = reply->get_future();
  call_page_function(label, std::move(body), [reply](CommandReply r) { reply->set_value(std::move(r)); });
  if (future.wait_for(bound) != std::future_status::ready) return {false, "the page did not answer"};
  return future.get();
}

bool GtkTestShell::activate_tray_item(std::string_view tray_id, std::string_view item_id) {
  return parts().on_main<bool>(false, [&] { return parts().trays.activate_item(tray_id, item_id); });
}

std::optional<TrayMenu> GtkTestShell::tray_menu(std::string_view tray_id) {
  return parts().on_main<std::optional<TrayMenu>>(std::nullopt, [&] { return parts().trays.menu(tray_id); });
}

std::optional<std::filesystem::path> GtkTestShell::tray_icon_file(std::string_view tray_id) {
  return parts().on_main<std::optional<std::filesystem::path>>(std::nullopt,
                                                               [&] { return parts().trays.icon_file(tray_id); });
}

}  // namespace quillon::platform
