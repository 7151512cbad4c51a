// The microphone on Linux: the default PulseAudio source (PipeWire desktops serve the same protocol).
//
// The source is taken at its own rate and channel count, as S16LE or F32LE; a source of any other
// format is read as F32LE and the server converts. When the default source is the monitor of an
// output, the first real input is used instead; with no server, no source or only monitors the
// answer is kNoInputDevice.
//
// Every stream has its own connection and its own libpulse threaded main loop, whose thread (named
// "ql-pulse") runs both callbacks. The stream owns that thread: destroying the stream detaches the
// callbacks, disconnects, then stops and joins the thread. A stream must therefore not be destroyed
// from inside its own callbacks. A stream never moves to another source: when its source goes away
// or the server is lost, the error callback is called once with libpulse's text.
#pragma once

#include <memory>

#include "audio/audio_input.h"

namespace quillon {

class PulseAudioInput final : public AudioInput {
 public:
  Result<InputConfig> default_input_config() override;

  // `config.format` is I16 or F32 (what default_input_config answers); its rate and channel count
  // may differ from the source's, the server then converts.
  Result<std::unique_ptr<InputStream>> open_default_input(const InputConfig& config,
                                                          InputDataCallback on_data,
                                                          InputErrorCallback on_error) override;
};

}  // namespace quillon
