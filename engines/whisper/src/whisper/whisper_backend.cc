/*
 * Adapts whisper.cpp to the DecodeBackend interface. open_whisper_backend routes the library's
 * log, loads the model into a context, makes one decode state and hands both to a backend that
 * owns them. A run leaves its result inside that state, and the segment and token getters read it
 * from there, so they describe the latest run only. Nothing here locks: a caller has to keep one
 * run and the reading of its result together, as WhisperDecoder does with its mutex.
 */
#include <whisper.h>

#include <cstdio>
#include <mutex>

#include "whisper/decode_backend.h"
#include "whisper/failure_text.h"

namespace quillon {
namespace {

// whisper.cpp and ggml describe every load and decode at length; the program's log keeps their
// warnings and errors. A continuation line follows the level of the line it continues.
void pass_warnings(ggml_log_level level, const char* text, void*) {
  // Kept per thread, so a continuation follows the last line logged on its own thread: WARN then
  // CONT prints both, INFO then CONT prints neither.
  static thread_local bool keeping = false;
  if (level != GGML_LOG_LEVEL_CONT) keeping = level == GGML_LOG_LEVEL_WARN || level == GGML_LOG_LEVEL_ERROR;
  if (keeping && text != nullptr) std::fputs(text, stderr);
}

whisper_full_params full_params(const DecodeRequest& request) {
  const bool timed = request.kind == DecodeKind::Timed;
  whisper_full_params params = whisper_full_default_params(WHISPER_SAMPLING_GREEDY);
  params.greedy.best_of = 1;
  params.n_threads = request.threads;
  params.language = "en";
  params.translate = false;
  // The state is reused from run to run; without this, text from an earlier decode would serve as
  // context for the next one.
  params.no_context = true;
  params.single_segment = !timed;
  params.print_special = false;
  params.print_progress = false;
  params.print_realtime = false;
  params.print_timestamps = false;
  // The t0 and t1 that token_data hands out are computed only with this on, so a text-only decode
  // must not rely on them.
  params.token_timestamps = timed;
  params.temperature = 0.0f;
  params.temperature_inc = 0.0f;  // one pass: no fallback decodes at higher temperatures
  params.suppress_blank = true;
  params.suppress_nst = true;
  // Only the pointer is stored: the prompt has to stay alive until the run returns. Null means no
  // prompt.
  params.initial_prompt = request.prompt;
  return params;
}

class WhisperCppBackend final : public DecodeBackend {
 public:
  WhisperCppBackend(whisper_context* context, whisper_state* state) : context_(context), state_(state) {}
  ~WhisperCppBackend() override {
    // The state was made from the context, so it goes first.
    whisper_free_state(state_);
    whisper_free(context_);
  }
  WhisperCppBackend(const WhisperCppBackend&) = delete;
  WhisperCppBackend& operator=(const WhisperCppBackend&) = delete;

  int run(const DecodeRequest& request, std::span<const float> samples) override {
    return whisper_full_with_state(context_, state_, full_params(request), samples.data(),
                                   static_cast<int>(samples.size()));
  }
  int segment_count() override { return whisper_full_n_segments_from_state(state_); }
  const char* segment_text(int segment) override {
    return whisper_full_get_segment_text_from_state(state_, segment);
  }
  int token_count(int segment) override { return whisper_full_n_tokens_from_state(state_, segment); }
  const char* token_text(int segment, int token) override {
    return whisper_full_get_token_text_from_state(context_, state_, segment, token);
  }
  WhisperTokenData token_data(int segment, int token) override {
    const whisper_token_data data = whisper_full_get_token_data_from_state(state_, segment, token);
    return WhisperTokenData{data.p, data.t0, data.t1};
  }

 private:
  whisper_context* context_;
  whisper_state* state_;
};

}  // namespace

Result<std::unique_ptr<DecodeBackend>> open_whisper_backend(const std::string& model_path,
                                                           const ContextOptions& options) {
  static std::once_flag log_routed;
  // The log callback is global to the process, so it is set once, and before the first load so
  // that the load's own messages are filtered too.
  std::call_once(log_routed, [] { whisper_log_set(pass_warnings, nullptr); });

  whisper_context_params params = whisper_context_default_params();
  params.use_gpu = options.use_gpu;
  params.flash_attn = options.flash_attn;
  // This variant makes no state inside the context, because every run here passes its own.
  whisper_context* context = whisper_init_from_file_with_params_no_state(model_path.c_str(), params);
  if (context == nullptr) return make_error(std::string(kNoContext));
  whisper_state* state = whisper_init_state(context);
  // No backend owns the context yet at this point, so it must be freed by hand.
  if (state == nullptr) {
    whisper_free(context);
    return make_error(std::string(kNoContext));
  }
  return std::unique_ptr<DecodeBackend>(std::make_unique<WhisperCppBackend>(context, state));
}

}  // namespace quillon
