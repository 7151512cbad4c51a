/*
 * Turns a ModelError into one line of text, with an overload for each kind of failure, and builds
 * Io errors from an errno value or a ready message.
 */
#include "models/model_error.h"

#include <cstring>

namespace quillon {

std::string ModelError::text() const {
  struct Texts {
    std::string operator()(const UnknownModel& e) const { return "unknown " + e.noun + " " + e.name; }
    std::string operator()(const Download& e) const { return "download " + e.name + ": " + e.message; }
    std::string operator()(const ChecksumMismatch& e) const {
      return "checksum mismatch for " + e.name + ": expected " + e.expected + ", got " + e.found;
    }
    std::string operator()(const Io& e) const { return "io: " + e.message; }
  };
  // An alternative added to the variant without an overload above does not compile.
  return std::visit(Texts{}, what);
}

Err<ModelError> io_error(int errno_value) { return io_error(std::string(std::strerror(errno_value))); }

Err<ModelError> io_error(std::string message) { return make_error(ModelError{ModelError::Io{std::move(message)}}); }

}  // namespace quillon
