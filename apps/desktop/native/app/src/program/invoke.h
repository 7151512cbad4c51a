// The one dispatcher of front-end commands: finds the handler by name, reads its arguments and answers
// with a JSON value or an error text. Runs on the main thread.
#pragma once

#include <string_view>

#include "app/application.h"
#include "shell/shell.h"

namespace quillon {

platform::CommandReply invoke_handler(const Application& app, std::string_view command, std::string_view args_json);

}  // namespace quillon
