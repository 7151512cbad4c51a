// Errors the user should see: the main window shows them as an error toast.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/application.h"
#include "records/json_writer.h"

namespace quillon {

// Sends event "app_error" with `text` as a JSON string to every window; returns the emit error.
inline Status emit_app_error(const Application& app, std::string_view text) {
  return app.windows().emit_all("app_error", json_text(std::string(text)));
}

}  // namespace quillon
