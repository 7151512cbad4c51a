/*
 * Keeps one process-wide handler, which fatal_error() calls before aborting; the abort follows
 * even if the handler returns.
 */
#include "util/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace quillon {
namespace {

void write_to_stderr(const std::string& message) { std::fprintf(stderr, "fatal: %s\n", message.c_str()); }

FatalHandler g_handler = write_to_stderr;

}  // namespace

FatalHandler set_fatal_handler(FatalHandler handler) {
  FatalHandler previous = g_handler;
  // Null restores the default, so fatal_error() can call g_handler unchecked.
  g_handler = handler ? handler : write_to_stderr;
  return previous;
}

void fatal_error(const std::string& message) {
  g_handler(message);
  std::abort();
}

}  // namespace quillon
