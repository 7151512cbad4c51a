#include "audio/pulse_audio_input.h"

#include <pulse/pulseaudio.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/frame_joiner.h"
#include "logging/panic.h"

namespace quillon {
namespace {

constexpr const char* kApplicationName = "Quillon";
constexpr const char* kThreadName = "ql-pulse";
constexpr const char* kStreamName = "Dictation";
// How much the server gathers before it hands a buffer over: short enough that a dictation's first
// word reaches the engine at once, long enough to stay cheap.
constexpr pa_usec_t kFragmentUsec = 20 * 1000;

// Holds a threaded main loop's lock for one scope (not on the loop's own thread).
class LoopLock {
 public:
  explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
  ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
  LoopLock(const LoopLock&) = delete;
  LoopLock& operator=(const LoopLock&) = delete;

 private:
  pa_threaded_mainloop* loop_;
};

// A threaded main loop with a context connected on it. The connection owns the loop's thread:
// destruction disconnects the context, then stops and joins the thread before freeing the loop.
class Connection {
 public:
  static Result<std::unique_ptr<Connection>> open() {
    std::unique_ptr<Connection> connection(new Connection());
    Connection& c = *connection;
    c.loop_ = pa_threaded_mainloop_new();
    if (c.loop_ == nullptr) return make_error(std::string("pulseaudio: cannot create a main loop"));
    pa_threaded_mainloop_set_name(c.loop_, kThreadName);
    c.context_ = pa_context_new(pa_threaded_mainloop_get_api(c.loop_), kApplicationName);
    if (c.context_ == nullptr) return make_error(std::string("pulseaudio: cannot create a context"));
    pa_context_set_state_callback(c.context_, &Connection::on_state, c.loop_);
    if (pa_threaded_mainloop_start(c.loop_) < 0) {
      return make_error(std::string("pulseaudio: cannot start the main loop thread"));
    }
    c.started_ = true;

    LoopLock lock(c.loop_);
    // No autospawn: an absent server means there is no microphone, not that we start a sound server.
    if (pa_context_connect(c.context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      return make_error(std::string(kNoInputDevice));
    }
    for (;;) {
      pa_context_state_t state = pa_context_get_state(c.context_);
      if (state == PA_CONTEXT_READY) break;
      if (!PA_CONTEXT_IS_GOOD(state)) return make_error(std::string(kNoInputDevice));
      pa_threaded_mainloop_wait(c.loop_);
    }
    return connection;
  }

  ~Connection() {
    if (context_ != nullptr) {
      if (started_) pa_threaded_mainloop_lock(loop_);
      pa_context_set_state_callback(context_, nullptr, nullptr);
      pa_context_disconnect(context_);
      pa_context_unref(context_);
      if (started_) pa_threaded_mainloop_unlock(loop_);
    }
    if (started_) pa_threaded_mainloop_stop(loop_);
    if (loop_ != nullptr) pa_threaded_mainloop_free(loop_);
  }

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  pa_threaded_mainloop* loop() const { return loop_; }
  pa_context* context() const { return context_; }
  const char* error_text() const { return pa_strerror(pa_context_errno(context_)); }

  // Waits (lock held) until `operation` has finished or the connection failed; takes it over.
  bool finish(pa_operation* operation) {
    if (operation == nullptr) return false;
    while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) pa_threaded_mainloop_wait(loop_);
    bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
    pa_operation_unref(operation);
    return done;
  }

 private:
  Connection() = default;

  static void on_state(pa_context*, void* loop) {
    pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
  }

  pa_threaded_mainloop* loop_ = nullptr;
  pa_context* context_ = nullptr;
  bool started_ = false;
};

// The source a recording uses, as the server describes it.
struct Source {
  std::string name;
  pa_sample_spec spec{};
  pa_channel_map map{};
};

// The default source, or the first real input when the default is a monitor (lock held).
Result<Source> find_source(Connection& connection) {
  struct Query {
    pa_threaded_mainloop* loop;
    std::optional<std::string> default_name;
    std::vector<Source> inputs;  // monitors left out
  } query{connection.loop(), std::nullopt, {}};

  auto on_server = [](pa_context*, const pa_server_info* info, void* data) {
    auto* q = static_cast<Query*>(data);
    if (info != nullptr && info->default_source_name != nullptr) q->default_name = info->default_source_name;
    pa_threaded_mainloop_signal(q->loop, 0);
  };
  auto on_source = [](pa_context*, const pa_source_info* info, int end, void* data) {
    auto* q = static_cast<Query*>(data);
    if (end != 0) {
      pa_threaded_mainloop_signal(q->loop, 0);
      return;
    }
    if (info->monitor_of_sink != PA_INVALID_INDEX) return;
    q->inputs.push_back(Source{info->name, info->sample_spec, info->channel_map});
  };
  if (!connection.finish(pa_context_get_server_info(connection.context(), on_server, &query)) ||
      !connection.finish(pa_context_get_source_info_list(connection.context(), on_source, &query))) {
    return make_error(std::string(kNoInputDevice));
  }
  if (query.inputs.empty()) return make_error(std::string(kNoInputDevice));
  for (Source& source : query.inputs) {
    if (source.name == query.default_name) return std::move(source);
  }
  return std::move(query.inputs.front());
}

std::optional<pa_sample_format_t> pulse_format(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16: return PA_SAMPLE_S16LE;
    case SampleFormat::F32: return PA_SAMPLE_FLOAT32LE;
    default: return std::nullopt;
  }
}

class PulseInputStream final : public InputStream {
 public:
  PulseInputStream(std::unique_ptr<Connection> connection, std::size_t frame_bytes,
                   InputDataCallback on_data, InputErrorCallback on_error)
      : connection_(std::move(connection)),
        joiner_(frame_bytes),
        on_data_(std::move(on_data)),
        on_error_(std::move(on_error)) {}

  ~PulseInputStream() override {
    if (pa_threaded_mainloop_in_thread(connection_->loop())) {
      panic("an audio stream was destroyed from its own callback");
    }
    {
      LoopLock lock(connection_->loop());
      if (stream_ != nullptr) {
        pa_stream_set_read_callback(stream_, nullptr, nullptr);
        pa_stream_set_state_callback(stream_, nullptr, nullptr);
        pa_stream_disconnect(stream_);
        pa_stream_unref(stream_);
        stream_ = nullptr;
      }
    }
    // From here on none of our callbacks can run; this joins the loop's thread.
    connection_.reset();
  }

  PulseInputStream(const PulseInputStream&) = delete;
  PulseInputStream& operator=(const PulseInputStream&) = delete;

  // Connects the record stream and waits until it runs; failures here are the open's answer, not
  // the error callback's.
  Status start(const Source& source, pa_sample_spec spec) {
    pa_context* context = connection_->context();
    LoopLock lock(connection_->loop());
    // The source's own channel positions: a stream with different positions would be remixed.
    const pa_channel_map* map = source.map.channels == spec.channels ? &source.map : nullptr;
    stream_ = pa_stream_new(context, kStreamName, &spec, map);
    if (stream_ == nullptr) return make_error(std::string(connection_->error_text()));
    pa_stream_set_state_callback(stream_, &PulseInputStream::on_state, this);
    pa_stream_set_read_callback(stream_, &PulseInputStream::on_read, this);

    pa_buffer_attr attr;
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = static_cast<std::uint32_t>(-1);
    attr.prebuf = static_cast<std::uint32_t>(-1);
    attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUsec, &spec));
    auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
    if (pa_stream_connect_record(stream_, source.name.c_str(), &attr, flags) < 0) {
      return make_error(std::string(connection_->error_text()));
    }
    for (;;) {
      pa_stream_state_t state = pa_stream_get_state(stream_);
      if (state == PA_STREAM_READY) break;
      if (!PA_STREAM_IS_GOOD(state)) {
        // The source went away between the query and the connect.
        if (pa_context_errno(context) == PA_ERR_NOENTITY) return make_error(std::string(kNoInputDevice));
        return make_error(std::string(connection_->error_text()));
      }
      pa_threaded_mainloop_wait(connection_->loop());
    }
    running_ = true;
    return ok_status();
  }

 private:
  static void on_state(pa_stream* stream, void* data) {
    auto* self = static_cast<PulseInputStream*>(data);
    pa_stream_state_t state = pa_stream_get_state(stream);
    if (state == PA_STREAM_FAILED && self->running_ && !self->failed_) {
      self->failed_ = true;
      self->on_error_(pa_strerror(pa_context_errno(pa_stream_get_context(stream))));
    }
    pa_threaded_mainloop_signal(self->connection_->loop(), 0);
  }

  // The real-time path: no allocation and no lock of ours.
  static void on_read(pa_stream* stream, std::size_t, void* data) {
    auto* self = static_cast<PulseInputStream*>(data);
    auto deliver = [self](const InputBuffer& buffer) { self->on_data_(buffer); };
    while (!self->failed_ && pa_stream_readable_size(stream) > 0) {
      const void* bytes = nullptr;
      std::size_t size = 0;
      if (pa_stream_peek(stream, &bytes, &size) < 0 || size == 0) return;
      if (bytes != nullptr) {
        self->joiner_.push(std::span(static_cast<const std::byte*>(bytes), size), deliver);
      } else {
        // A hole: samples the server lost.
        self->joiner_.push_silence(size, deliver);
      }
      pa_stream_drop(stream);
    }
  }

  std::unique_ptr<Connection> connection_;
  pa_stream* stream_ = nullptr;
  FrameJoiner joiner_;
  InputDataCallback on_data_;
  InputErrorCallback on_error_;
  // Touched only with the loop's lock held or on its thread.
  bool running_ = false;
  bool failed_ = false;
};

InputConfig config_of(const pa_sample_spec& spec) {
  InputConfig config;
  config.sample_rate = spec.rate;
  config.channels = spec.channels;
  config.format = spec.format == PA_SAMPLE_S16LE ? SampleFormat::I16 : SampleFormat::F32;
  return config;
}

}  // namespace

Result<InputConfig> PulseAudioInput::default_input_config() {
  QUILLON_TRY_ASSIGN(std::unique_ptr<Connection> connection, Connection::open());
  LoopLock lock(connection->loop());
  QUILLON_TRY_ASSIGN(Source source, find_source(*connection));
  return config_of(source.spec);
}

Result<std::unique_ptr<InputStream>> PulseAudioInput::open_default_input(const InputConfig& config,
                                                                        InputDataCallback on_data,
                                                                        InputErrorCallback on_error) {
  std::optional<pa_sample_format_t> format = pulse_format(config.format);
  if (!format) {
    return make_error("unsupported sample format " + std::string(sample_format_name(config.format)));
  }
  pa_sample_spec spec{*format, config.sample_rate, static_cast<std::uint8_t>(config.channels)};
  if (config.channels > PA_CHANNELS_MAX || !pa_sample_spec_valid(&spec)) {
    return make_error("pulseaudio: unusable stream format " + std::to_string(config.sample_rate) +
                      " Hz, " + std::to_string(config.channels) + " channels");
  }

  QUILLON_TRY_ASSIGN(std::unique_ptr<Connection> connection, Connection::open());
  std::optional<Source> source;
  {
    LoopLock lock(connection->loop());
    QUILLON_TRY_ASSIGN(source, find_source(*connection));
  }
  auto stream = std::make_unique<PulseInputStream>(std::move(connection), pa_frame_size(&spec),
                                                   std::move(on_data), std::move(on_error));
  QUILLON_TRY(stream->start(*source, spec));
  return std::unique_ptr<InputStream>(std::move(stream));
}

}  // namespace quillon
