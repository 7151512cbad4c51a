/*
 * Loads the three networks and the vocabulary from a folder and serves final and live
 * transcription from them. Both kinds run the same decode under one lock over the networks: a
 * final transcription waits for it, live text only tries it and gives up when it is held. Typed
 * decode errors become plain text after the lock is released.
 */
#include "parakeet/parakeet_engine.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "clock/stamps.h"
#include "logging/log_line.h"
#include "parakeet/onnx_network.h"
#include "parakeet/parakeet_decode.h"

namespace quillon {
namespace {

Result<std::unique_ptr<ParakeetNetwork>, ParakeetError> open_network(const std::filesystem::path& file, int threads) {
  auto network = load_onnx_network(file, threads);
  if (!network) return make_error(ParakeetError::ort(network.error()));
  return std::move(network).value();
}

// Unicode letters and numbers (general categories L* and N*), as live text must hold one to be shown.
bool has_letter_or_number(std::string_view text) {
  std::int32_t at = 0;
  const auto length = static_cast<std::int32_t>(text.size());
  while (at < length) {
    // U8_NEXT moves `at` past the character it reads and sets a negative value for ill-formed
    // UTF-8, which is skipped, so the loop still advances.
    UChar32 c;
    U8_NEXT(text.data(), at, length, c);
    if (c < 0) continue;
    if ((U_GET_GC_MASK(c) & (U_GC_L_MASK | U_GC_N_MASK)) != 0) return true;
  }
  return false;
}

std::string elapsed_since(std::chrono::steady_clock::time_point started) {
  return format_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - started));
}

}  // namespace

Result<std::shared_ptr<ParakeetEngine>, ParakeetError> ParakeetEngine::load(const std::filesystem::path& model_dir) {
  const auto started = std::chrono::steady_clock::now();
  ParakeetNetworks networks;
  QUILLON_TRY_ASSIGN(networks.preprocessor, open_network(model_dir / kParakeetPreprocessorFile, 1));
  // Only the variable's presence counts, so an empty value also logs the line.
  if (std::getenv("QUILLON_PARAKEET_COREML") != nullptr) {
    log_line("parakeet: CoreML EP requested for the encoder, but this build has no CoreML EP (CPU is used)");
  }
  QUILLON_TRY_ASSIGN(networks.encoder, open_network(model_dir / kParakeetEncoderFile, 4));
  QUILLON_TRY_ASSIGN(networks.decoder_joint, open_network(model_dir / kParakeetDecoderJointFile, 1));
  QUILLON_TRY_ASSIGN(ParakeetVocab vocab, parse_parakeet_vocab(model_dir / kParakeetVocabFile));
  // Logged before the return, which moves the vocabulary away.
  log_line("parakeet loaded in " + elapsed_since(started) + " (vocab " + std::to_string(vocab.pieces.size()) +
           ", blank " + std::to_string(vocab.blank_id) + ")");
  return std::make_shared<ParakeetEngine>(std::move(vocab), std::move(networks));
}

ParakeetEngine::ParakeetEngine(ParakeetVocab vocab, ParakeetNetworks networks)
    : vocab_(std::move(vocab)), inner_("parakeet inner lock", std::move(networks)) {}

Result<std::vector<SttWord>> ParakeetEngine::transcribe(std::span<const float> samples,
                                                        const std::optional<std::string>& /*prompt*/,
                                                        std::uint64_t offset_ms) {
  // The lambda limits the lock to the decode, so the guard is gone before the result is turned
  // into words or an error text.
  auto words = [&] {
    const auto sessions = inner_.lock();
    return parakeet_decode(vocab_, *sessions, samples, offset_ms);
  }();
  if (!words) return make_error(words.error().text());
  return std::move(words).value();
}

Result<std::string> ParakeetEngine::transcribe_text(std::span<const float> samples,
                                                    const std::optional<std::string>& /*prompt*/) {
  // An empty optional means that the lock was held, which keeps a busy engine apart from a decode
  // that failed or found no words.
  auto words = [&]() -> std::optional<Result<std::vector<SttWord>, ParakeetError>> {
    auto attempt = inner_.try_lock();
    if (!attempt) return std::nullopt;
    return parakeet_decode(vocab_, **attempt.guard, samples, 0);
  }();
  if (!words) return std::string();
  if (!*words) return make_error(words->error().text());
  std::string text;
  for (const SttWord& word : words->value()) {
    // Words carry no leading space of their own, so the separator is put back here, between words
    // only.
    if (!text.empty()) text.push_back(' ');
    text += word.text;
  }
  if (!has_letter_or_number(text)) return std::string();
  return text;
}

void ParakeetEngine::warm() {
  const auto started = std::chrono::steady_clock::now();
  const std::vector<float> silence(16000, 0.0f);
  (void)transcribe(silence, std::nullopt, 0);
  log_line("parakeet warmed in " + elapsed_since(started));
}

}  // namespace quillon
