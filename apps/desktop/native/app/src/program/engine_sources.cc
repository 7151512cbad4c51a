// The speech engines this program loads: Whisper and Parakeet from their model files, the cloud through
// the built-in cloud services.
#include <filesystem>
#include <memory>
#include <utility>

#include "parakeet/parakeet_engine.h"
#include "preparation/cloud_services.h"
#include "preparation/prepare_engine.h"
#include "whisper/whisper_decoder.h"

namespace quillon {

EngineSources builtin_engine_sources() {
  EngineSources sources;
  sources.load_whisper = [](const std::filesystem::path& file) -> Result<SharedSpeechEngine> {
    QUILLON_TRY_ASSIGN(std::shared_ptr<WhisperDecoder> decoder, WhisperDecoder::load(file.string()));
    return SharedSpeechEngine(std::move(decoder));
  };
  sources.load_parakeet = [](const std::filesystem::path& folder) -> Result<SharedSpeechEngine, ParakeetError> {
    QUILLON_TRY_ASSIGN(std::shared_ptr<ParakeetEngine> engine, ParakeetEngine::load(folder));
    return SharedSpeechEngine(std::move(engine));
  };
  sources.cloud = &builtin_cloud_services();
  return sources;
}

}  // namespace quillon
