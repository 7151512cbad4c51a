// Why the Parakeet engine failed: its model files (a missing or broken vocabulary, networks whose
// outputs are not laid out as the decoder reads them) or ONNX Runtime itself (a session that cannot be
// made, a run that fails). Callers see one line with the area prefix, "model: " or "ort: ".
#pragma once

#include <string>
#include <utility>

namespace quillon {

struct ParakeetError {
  enum class Kind { Model, Ort };

  Kind kind = Kind::Model;
  std::string detail;

  static ParakeetError model(std::string detail) { return {Kind::Model, std::move(detail)}; }
  static ParakeetError ort(std::string detail) { return {Kind::Ort, std::move(detail)}; }

  // "model: {}" or "ort: {}"
  std::string text() const { return (kind == Kind::Model ? "model: " : "ort: ") + detail; }

  friend bool operator==(const ParakeetError&, const ParakeetError&) = default;
};

}  // namespace quillon
