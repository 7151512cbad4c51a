// The local Parakeet TDT 0.6b v2 engine: three networks on ONNX Runtime and a vocabulary, decoded
// greedily. One decode runs at a time per engine ("parakeet inner lock"); live partial text never
// waits for it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "concurrency/named_mutex.h"
#include "parakeet/parakeet_error.h"
#include "parakeet/parakeet_networks.h"
#include "parakeet/parakeet_vocab.h"
#include "stt/speech_engine.h"
#include "util/result.h"

namespace quillon {

// The model's files, all in one folder.
inline constexpr const char* kParakeetPreprocessorFile = "nemo128.onnx";
inline constexpr const char* kParakeetEncoderFile = "encoder-model.int8.onnx";
inline constexpr const char* kParakeetDecoderJointFile = "decoder_joint-model.int8.onnx";
inline constexpr const char* kParakeetVocabFile = "vocab.txt";

class ParakeetEngine final : public SpeechEngine {
 public:
  // Opens the three networks (the encoder with 4 threads for one operation, the others with 1) and
  // reads the vocabulary; logs "parakeet loaded in {} (vocab {}, blank {})". Core ML is not part of
  // this build: QUILLON_PARAKEET_COREML only logs that the encoder stays on the CPU.
  static Result<std::shared_ptr<ParakeetEngine>, ParakeetError> load(const std::filesystem::path& model_dir);

  ParakeetEngine(ParakeetVocab vocab, ParakeetNetworks networks);

  // Waits for the engine; the prompt is not used. Errors read "model: {}" or "ort: {}".
  Result<std::vector<SttWord>> transcribe(std::span<const float> samples, const std::optional<std::string>& prompt,
                                          std::uint64_t offset_ms) override;
  // "" at once when another decode holds the engine, and when the words hold no letter or number.
  Result<std::string> transcribe_text(std::span<const float> samples,
                                      const std::optional<std::string>& prompt) override;
  // One decode of a second of silence, then "parakeet warmed in {}"; a failure is dropped.
  void warm() override;
  bool is_local() override { return LocalEngineConstants::is_local(); }
  std::optional<FallbackNotice> take_fallback_notice() override { return LocalEngineConstants::take_fallback_notice(); }
  void probe() override { LocalEngineConstants::do_nothing(); }

  const ParakeetVocab& vocab() const { return vocab_; }

 private:
  const ParakeetVocab vocab_;  // read without the lock: it never changes after load
  NamedMutex<ParakeetNetworks> inner_;
};

}  // namespace quillon
