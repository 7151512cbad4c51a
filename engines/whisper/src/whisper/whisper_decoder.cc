/*
 * Turns audio samples into timed words or plain text through a DecodeBackend. Both paths pad short
 * audio and check the prompt before touching the lock, then run the backend and read its result
 * while still holding the lock, since the next run replaces that result. The timed path waits for
 * the lock and builds words from tokens; the text path gives up at once when the lock is taken and
 * joins whole segments. Inner helpers fail with bare descriptions, and the public transcribe calls
 * put the area prefix before them.
 */
#include "whisper/whisper_decoder.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <utility>

#include "clock/stamps.h"
#include "cpu/cpu_baseline.h"
#include "logging/log_line.h"
#include "model/repetition.h"
#include "model/words.h"
#include "whisper/failure_text.h"

namespace quillon {
namespace {

// This name appears in the message that stops the program when a poisoned lock is taken.
constexpr const char* kLockName = "decoder state lock";

bool gpu_allowed() { return std::getenv("QUILLON_NO_GPU") == nullptr; }

// The samples to decode: as given from one second on, else a zero-padded copy in `storage`.
std::span<const float> at_least_one_second(std::span<const float> samples, std::vector<float>& storage) {
  // The result points either at the caller's samples or into `storage`, so both must outlive the
  // decode. 8000 samples become 16000, the second half zeros.
  if (samples.size() >= kShortestDecode) return samples;
  storage.assign(kShortestDecode, 0.0f);
  std::copy(samples.begin(), samples.end(), storage.begin());
  return storage;
}

// The prompt as whisper.cpp takes it: a NUL-terminated text, or none.
Result<const char*> prompt_text(const std::optional<std::string>& prompt) {
  // A missing prompt becomes a null pointer, while an empty one stays a pointer to "".
  if (!prompt) return static_cast<const char*>(nullptr);
  // whisper.cpp reads up to the first NUL, so a prompt holding one would be cut short silently; it
  // is refused instead.
  QUILLON_TRY(check_no_nul(*prompt));
  return prompt->c_str();
}

Status decode(DecodeBackend& backend, const DecodeRequest& request, std::span<const float> samples) {
  if (const int code = backend.run(request, samples); code != 0) return make_error(decode_failure_description(code));
  return ok_status();
}

// Special and timestamp tokens: "[_BEG_]", "[_TT_150]", "<|endoftext|>", ...
bool is_special(std::string_view token) { return token.starts_with("[_") || token.starts_with("<|"); }

// Trailing white space stays, as it is part of the token's text. The pointer subtraction counts
// the leading bytes and relies on `trimmed` being a view into `text`; a blank text returns early.
std::string_view without_leading_white_space(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return {};
  return text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

// Backend times are hundredths of a second: 40 at offset 5000 gives 5400. Negative times mean
// unknown and are raised to 0 before the cast, which would otherwise turn -1 into a huge unsigned
// number.
std::uint64_t at_ms(std::uint64_t offset_ms, std::int64_t centiseconds) {
  return offset_ms + static_cast<std::uint64_t>(std::max<std::int64_t>(centiseconds, 0)) * 10;
}

// Words from the tokens of every segment: a token opens a word at the start of its segment or when it
// begins with a space; any other token is glued to the word before it.
Result<std::vector<SttWord>> assemble_words(DecodeBackend& backend, std::uint64_t offset_ms) {
  std::vector<SttWord> words;
  const int segments = backend.segment_count();
  for (int segment = 0; segment < segments; ++segment) {
    // A flag rather than a test for token 0, because skipped special tokens may come before the
    // segment's first real one.
    bool segment_open = false;
    const int tokens = backend.token_count(segment);
    for (int token = 0; token < tokens; ++token) {
      QUILLON_TRY_ASSIGN(const std::string_view text, checked_whisper_text(backend.token_text(segment, token)));
      if (is_special(text)) continue;
      const WhisperTokenData data = backend.token_data(segment, token);
      if (!segment_open || text.starts_with(' ') || words.empty()) {
        words.push_back(SttWord{std::string(without_leading_white_space(text)), at_ms(offset_ms, data.t0),
                                at_ms(offset_ms, data.t1), data.probability});
      } else {
        SttWord& word = words.back();
        word.text += text;
        word.end_ms = at_ms(offset_ms, data.t1);
        // A running pairwise mean, in which later tokens weigh more: 0.9 and 0.5 give 0.7, then
        // 0.3 gives 0.5, where a plain mean would be about 0.57.
        word.confidence = (word.confidence + data.probability) / 2.0f;
      }
      segment_open = true;
    }
  }
  // Empty words are dropped only at the end, because a blank token opens a word that a glued token
  // may still fill: " " then "x" yields "x" with the blank's start time.
  std::erase_if(words, [](const SttWord& word) { return word.text.empty(); });
  return words;
}

// Every segment's text trimmed and followed by one space, the whole trimmed; "" when nothing in it is
// a letter or a number.
Result<std::string> joined_text(DecodeBackend& backend) {
  std::string text;
  const int segments = backend.segment_count();
  for (int segment = 0; segment < segments; ++segment) {
    QUILLON_TRY_ASSIGN(const std::string_view piece, checked_whisper_text(backend.segment_text(segment)));
    text += trim_white_space(piece);
    text += ' ';
  }
  // Blank segments still add their space, so inner gaps can be wider than one; only the ends are
  // trimmed here.
  const std::string_view trimmed = trim_white_space(text);
  if (word_core(trimmed).empty()) return std::string();
  return std::string(trimmed);
}

std::string with_area(const std::string& description) { return "whisper: " + description; }

}  // namespace

// Subtracts first, then clamps: 8 gives 6 and so 4, 5 gives 3, and 1 gives -1 and so 2.
int decode_thread_count(std::optional<long> online_processors) {
  if (!online_processors) return 4;
  return static_cast<int>(std::clamp<long>(*online_processors - 2, 2, 4));
}

std::optional<long> online_processor_count() {
  // sysconf answers -1 when it cannot tell, which must not reach the clamp as a real count.
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (count <= 0) return std::nullopt;
  return count;
}

Result<std::shared_ptr<WhisperDecoder>> WhisperDecoder::load(std::string_view model_path) {
  // Both checks have to precede the opening of the backend: the first keeps whisper.cpp from
  // running on an unsupported processor, the second keeps a path from being cut at a NUL when it
  // is passed as a C string.
  QUILLON_TRY(local_engine_cpu_support());
  QUILLON_TRY(check_no_nul(model_path));
  // Core ML encoders exist only on macOS; without one, flash attention is always on.
  const ContextOptions options{.use_gpu = gpu_allowed(), .flash_attn = true};
  QUILLON_TRY_ASSIGN(std::unique_ptr<DecodeBackend> backend, open_whisper_backend(std::string(model_path), options));
  auto decoder = std::make_shared<WhisperDecoder>(std::move(backend), decode_thread_count(online_processor_count()));
  log_line(std::string("decoder loaded: use_gpu=") + (gpu_allowed() ? "true" : "false") +
           " flash_attn=" + (options.flash_attn ? "true" : "false") + " threads=" + std::to_string(decoder->threads_));
  return decoder;
}

WhisperDecoder::WhisperDecoder(std::unique_ptr<DecodeBackend> backend, int threads)
    : state_(kLockName, std::move(backend)), threads_(threads) {}

Result<std::vector<SttWord>> WhisperDecoder::transcribe(std::span<const float> samples,
                                                        const std::optional<std::string>& prompt,
                                                        std::uint64_t offset_ms) {
  std::vector<float> storage;
  const std::span<const float> input = at_least_one_second(samples, storage);
  // Checked before locking, so a bad prompt fails without waiting for another decode. The error is
  // unwrapped by hand, not with QUILLON_TRY, because it needs the area prefix.
  Result<const char*> prompt_or = prompt_text(prompt);
  if (!prompt_or) return make_error(with_area(prompt_or.error()));

  // Held until the function returns: the words are copied out of the backend's state, which
  // another run would overwrite.
  auto guard = state_.lock();
  DecodeBackend& backend = **guard;
  if (Status ran = decode(backend, {DecodeKind::Timed, threads_, *prompt_or}, input); !ran) {
    return make_error(with_area(ran.error()));
  }
  Result<std::vector<SttWord>> words = assemble_words(backend, offset_ms);
  if (!words) return make_error(with_area(words.error()));
  // Collapses the words in place, so the returned list is already shortened; the loop itself only
  // logs what was removed.
  for (const CollapsedLoop& loop : collapse_repetition_loops(*words)) log_line(collapsed_loop_line(loop));
  return words;
}

Result<std::string> WhisperDecoder::transcribe_text(std::span<const float> samples,
                                                    const std::optional<std::string>& prompt) {
  Result<std::string> text = decode_text(samples, prompt);
  if (!text) return make_error(with_area(text.error()));
  return text;
}

// Goes through decode_text and so never waits: if another decode holds the lock, warming gives way
// to it.
void WhisperDecoder::warm() {
  const auto started = std::chrono::steady_clock::now();
  const std::vector<float> silence(kShortestDecode, 0.0f);
  (void)decode_text(silence, std::nullopt);
  log_line("decoder warmed in " + format_duration(std::chrono::steady_clock::now() - started));
}

Result<std::string> WhisperDecoder::decode_text(std::span<const float> samples,
                                                const std::optional<std::string>& prompt) {
  std::vector<float> storage;
  const std::span<const float> input = at_least_one_second(samples, storage);
  QUILLON_TRY_ASSIGN(const char* const prompt_c, prompt_text(prompt));

  auto attempt = state_.try_lock();
  // A busy or poisoned lock is a success with empty text, which a caller cannot tell from audio
  // without speech. A bad prompt has already failed above, even when the lock is busy.
  if (!attempt) return std::string();
  DecodeBackend& backend = ***attempt.guard;
  QUILLON_TRY(decode(backend, {DecodeKind::TextOnly, threads_, prompt_c}, input));
  return joined_text(backend);
}

}  // namespace quillon
