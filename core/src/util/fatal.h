// The one way the command library stops the program: invalid built-in data. The application installs
// a handler (its log and alert); the default writes the message to standard error. Either way the
// process then aborts.
#pragma once

#include <string>

namespace quillon {

using FatalHandler = void (*)(const std::string& message);

// Installs the handler called before the abort; returns the previous one. Not thread-safe: install
// once at start-up.
FatalHandler set_fatal_handler(FatalHandler handler);

[[noreturn]] void fatal_error(const std::string& message);

}  // namespace quillon
