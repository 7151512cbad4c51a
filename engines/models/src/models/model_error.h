// The failure of a model-file preparer, and the results that carry it.
#pragma once

#include <string>
#include <variant>

#include "util/result.h"

namespace quillon {

struct ModelError {
  struct UnknownModel {
    std::string name;
    std::string noun = "model";  // "unknown {noun} {name}"
  };
  struct Download {
    std::string name;  // the model's (or file's) name
    std::string message;
  };
  struct ChecksumMismatch {
    std::string name;
    std::string expected;
    std::string found;
  };
  struct Io {
    std::string message;  // the system error's text
  };

  std::variant<UnknownModel, Download, ChecksumMismatch, Io> what;

  std::string text() const;
  template <typename Variant>
  bool is() const {
    return std::holds_alternative<Variant>(what);
  }
};

template <typename T>
using ModelResult = Result<T, ModelError>;
using ModelStatus = ModelResult<std::monostate>;

inline ModelStatus model_ok() { return std::monostate{}; }
// An Io error from an errno value.
Err<ModelError> io_error(int errno_value);
Err<ModelError> io_error(std::string message);

}  // namespace quillon
