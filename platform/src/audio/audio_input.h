// The microphone as the operating system offers it: the default input source at its native rate,
// channel count and sample format, streaming raw interleaved buffers to a callback on the layer's own
// audio thread. The capture engine above turns those buffers into 16 kHz mono.
//
// The data callback runs on the layer's real-time thread: it must not allocate, lock or block. The
// error callback runs on that thread too (or on the layer's event thread) and is called at most once
// per stream; after it the stream delivers nothing more. Destroying a stream stops it and returns only
// when neither callback can run any more.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/result.h"

namespace quillon {

// Every format a source may report; the capture engine accepts only I16 and F32.
enum class SampleFormat { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8", "I16", ... "F64".
std::string_view sample_format_name(SampleFormat format);

// Bytes per sample of `format`.
std::size_t sample_format_bytes(SampleFormat format);

// The default source's own configuration.
struct InputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

// One hardware buffer: whole interleaved frames in the stream's format (channels × frames samples).
struct InputBuffer {
  std::span<const std::byte> bytes;
  std::size_t frames = 0;
};

using InputDataCallback = std::function<void(const InputBuffer&)>;
using InputErrorCallback = std::function<void(std::string_view error)>;

// A running stream. Destruction stops it (see above).
class InputStream {
 public:
  virtual ~InputStream() = default;
};

// The text of an open failure that means there is nothing to record from.
inline constexpr std::string_view kNoInputDevice = "no input device";

class AudioInput {
 public:
  virtual ~AudioInput() = default;

  // The default source's configuration, or kNoInputDevice when there is no server, no source, or
  // only monitors of outputs.
  virtual Result<InputConfig> default_input_config() = 0;

  // Starts a stream of the default source in `config` (as default_input_config answered it). An
  // error is kNoInputDevice or the layer's own text.
  virtual Result<std::unique_ptr<InputStream>> open_default_input(const InputConfig& config,
                                                                  InputDataCallback on_data,
                                                                  InputErrorCallback on_error) = 0;
};

}  // namespace quillon
