/*
 * Runs a PulseAudio daemon for tests by calling a shell script and pactl, and feeds its pipe
 * sources through FIFOs. start() turns the script's KEY=value output into a PrivatePulse, whose
 * server and cookie then address each pactl call. load_pipe_source() hands back a PipeSource that
 * writes to its FIFO directly, without going through pactl. The tests share one daemon behind a
 * mutex, and SetUp() clears its pipe sources before each test. Errors travel up as Result or
 * Status, except in stop(), which reports a test failure.
 */
#include "audio_testing/private_pulse.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

namespace quillon::test {
namespace {

// Single quotes for a POSIX shell.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      // Closes the quoted part, adds an escaped quote and opens a new part: it's becomes
      // 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// Runs `command` in a shell; its standard output, or the output and exit status as the error.
Result<std::string> run(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return make_error("popen: " + std::string(std::strerror(errno)));
  std::string output;
  char chunk[4096];
  while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, n);
  int status = ::pclose(pipe);
  // This is a wait status rather than a plain exit code, so on Linux a command that exits with 1
  // is reported as 256.
  if (status != 0) {
    return make_error(command + " failed (status " + std::to_string(status) + "): " + output);
  }
  return output;
}

}  // namespace

std::size_t PipeSourceSpec::frame_bytes() const {
  static const std::map<std::string, std::size_t> kBytes = {
      {"u8", 1},      {"s16le", 2},     {"s16be", 2},     {"s24le", 3},     {"s24be", 3},
      {"s24-32le", 4}, {"s32le", 4},    {"s32be", 4},     {"float32le", 4}, {"float32be", 4},
  };
  auto found = kBytes.find(format);
  return found == kBytes.end() ? 0 : found->second * channels;
}

Status PipeSource::write(std::span<const std::byte> bytes) const {
  // The source keeps its FIFO open for reading and writing, so this open never waits for a reader.
  int fd = ::open(fifo_.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return make_error("open " + fifo_.string() + ": " + std::strerror(errno));
  // A FIFO may take only part of a large buffer, so each round drops what was written and offers
  // the rest.
  while (!bytes.empty()) {
    ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      // Saved first because close() may overwrite errno.
      int error = errno;
      ::close(fd);
      return make_error("write " + fifo_.string() + ": " + std::strerror(error));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  ::close(fd);
  return ok_status();
}

Status PipeSource::write_silence(std::uint32_t milliseconds) const {
  // Widened before multiplying so that rate times milliseconds does not overflow 32 bits, and
  // divided before scaling to bytes so that only whole frames are written. At 44100 Hz, 5 ms gives
  // 220 frames, or 880 bytes of mono float32le.
  std::vector<std::byte> zeros(static_cast<std::size_t>(spec_.rate) * milliseconds / 1000 * spec_.frame_bytes());
  return write(zeros);
}

Result<std::unique_ptr<PrivatePulse>> PrivatePulse::start(const PipeSourceSpec& spec) {
  std::ostringstream command;
  command << quoted(QUILLON_PRIVATE_PULSE_SCRIPT) << " start --format " << quoted(spec.format) << " --rate "
          << spec.rate << " --channels " << spec.channels << " --watch " << ::getpid();
  QUILLON_TRY_ASSIGN(std::string output, run(command.str()));

  std::unique_ptr<PrivatePulse> pulse(new PrivatePulse());
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    auto eq = line.find('=');
    // run() mixes standard error into the output, so lines that are not KEY=value are passed over.
    if (eq == std::string::npos) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "PULSE_SERVER") pulse->server_ = value;
    if (key == "PULSE_COOKIE") pulse->cookie_ = value;
    if (key == "QUILLON_PULSE_DIR") pulse->dir_ = value;
    if (key == "QUILLON_PULSE_PID") pulse->pid_ = std::atoi(value.c_str());
  }
  // atoi() gives 0 for text that is not a number, which this rejects too. If a PID was read,
  // destroying `pulse` on return still runs the script's stop command.
  if (pulse->server_.empty() || pulse->dir_.empty() || pulse->pid_ <= 0) {
    return make_error("private-pulse.sh start printed no server: " + output);
  }
  return pulse;
}

PrivatePulse::~PrivatePulse() { stop(); }

void PrivatePulse::stop() {
  if (pid_ <= 0) return;
  std::string command = quoted(QUILLON_PRIVATE_PULSE_SCRIPT) + " stop " + std::to_string(pid_) + " " +
                        quoted(dir_.string());
  // Cleared before the command runs, so a failed stop is not tried again by the destructor.
  pid_ = 0;
  if (auto stopped = run(command); !stopped) ADD_FAILURE() << stopped.error();
}

Result<std::string> PrivatePulse::pactl(const std::vector<std::string>& args) const {
  std::string command = "PULSE_SERVER=" + quoted(server_) + " PULSE_COOKIE=" + quoted(cookie_) + " pactl";
  for (const std::string& arg : args) command += " " + quoted(arg);
  return run(command);
}

Result<PipeSource> PrivatePulse::load_pipe_source(const PipeSourceSpec& spec, bool make_default) {
  // Counted before loading, so a failed load never has its name or FIFO path reused.
  ++loaded_;
  std::string name = "quillon_mic_" + std::to_string(loaded_);
  std::filesystem::path fifo = dir_ / ("mic-" + std::to_string(loaded_) + ".fifo");
  QUILLON_TRY_ASSIGN(std::string index,
                     pactl({"load-module", "module-pipe-source", "source_name=" + name, "file=" + fifo.string(),
                            "format=" + spec.format, "rate=" + std::to_string(spec.rate),
                            "channels=" + std::to_string(spec.channels)}));
  if (make_default) QUILLON_TRY(pactl({"set-default-source", name}));
  // pactl prints the new module's index; stoul() ignores the newline after it.
  return PipeSource(static_cast<std::uint32_t>(std::stoul(index)), name, fifo, spec);
}

Status PrivatePulse::unload(const PipeSource& source) const {
  QUILLON_TRY(pactl({"unload-module", std::to_string(source.module())}));
  return ok_status();
}

Status PrivatePulse::unload_pipe_sources() const {
  // By module name: pactl has unloaded every instance of a module given its name since PulseAudio 13.
  QUILLON_TRY_ASSIGN(std::string modules, pactl({"list", "short", "modules"}));
  // pactl fails when asked to unload a module that is not loaded, so having none must count as
  // success here.
  if (modules.find("module-pipe-source") == std::string::npos) return ok_status();
  QUILLON_TRY(pactl({"unload-module", "module-pipe-source"}));
  return ok_status();
}

namespace {
std::mutex daemon_mutex;
std::unique_ptr<PrivatePulse> shared_daemon;
}  // namespace

Result<PrivatePulse*> PrivatePulseEnvironment::daemon() {
  // Held while the daemon starts, so concurrent first calls cannot start two. The returned pointer
  // stays valid until TearDown().
  std::lock_guard lock(daemon_mutex);
  if (!shared_daemon) {
    QUILLON_TRY_ASSIGN(shared_daemon, PrivatePulse::start());
    ::setenv("PULSE_SERVER", shared_daemon->server().c_str(), 1);
    ::setenv("PULSE_COOKIE", shared_daemon->cookie().c_str(), 1);
  }
  return shared_daemon.get();
}

void PrivatePulseEnvironment::TearDown() {
  std::lock_guard lock(daemon_mutex);
  shared_daemon.reset();
}

void PrivatePulseTest::SetUp() {
  Result<PrivatePulse*> daemon = PrivatePulseEnvironment::daemon();
  // A fatal failure in SetUp() makes GoogleTest skip the test body, so pulse() is not reached with
  // a null pointer.
  ASSERT_TRUE(daemon.ok()) << daemon.error();
  pulse_ = *daemon;
  Status cleared = pulse_->unload_pipe_sources();
  ASSERT_TRUE(cleared.ok()) << cleared.error();
}

}  // namespace quillon::test
