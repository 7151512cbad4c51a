// A private PulseAudio daemon for tests (scripts/fixtures/private-pulse.sh), whose microphones are
// pipe sources fed from FIFOs. No sound card, display or session is needed, and root may run it.
//
// A test binary that includes this header gets one daemon, started by the first PrivatePulseTest
// (or PrivatePulseEnvironment::daemon()) and stopped by its PID when the tests end; should the
// process die first, the script's watcher stops it. While it runs, PULSE_SERVER and PULSE_COOKIE
// point every client of the process at it. Each PrivatePulseTest begins with no pipe source loaded
// (only the null sink's monitor), so a test loads the microphone it wants:
//
//   TEST_F(PrivatePulseTest, Example) {
//     Result<PipeSource> mic = pulse().load_pipe_source({"float32le", 44100, 1});
//     ASSERT_TRUE(mic.ok()) << mic.error();
//     ... open the default input ...
//     ASSERT_TRUE(mic->write(std::as_bytes(std::span(samples))).ok());
//     ASSERT_TRUE(mic->write_silence(200).ok());  // the source hands on only what it was given
//   }
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "util/result.h"

namespace quillon::test {

// A pipe source's layout in PulseAudio's words: format "s16le", "float32le", "s24le", "s32le", ...
struct PipeSourceSpec {
  std::string format = "s16le";
  std::uint32_t rate = 48000;
  std::uint16_t channels = 2;

  // Bytes of one interleaved frame (0 for a format this helper does not know).
  std::size_t frame_bytes() const;
};

// One loaded pipe source: writing to its FIFO is speaking into the microphone.
class PipeSource {
 public:
  PipeSource(std::uint32_t module, std::string name, std::filesystem::path fifo, PipeSourceSpec spec)
      : module_(module), name_(std::move(name)), fifo_(std::move(fifo)), spec_(std::move(spec)) {}

  std::uint32_t module() const { return module_; }
  const std::string& name() const { return name_; }
  const std::filesystem::path& fifo() const { return fifo_; }
  const PipeSourceSpec& spec() const { return spec_; }

  // Writes raw interleaved samples in the source's format; blocks until the source took them.
  Status write(std::span<const std::byte> bytes) const;
  // `milliseconds` of silence (zero bytes).
  Status write_silence(std::uint32_t milliseconds) const;

 private:
  std::uint32_t module_;
  std::string name_;
  std::filesystem::path fifo_;
  PipeSourceSpec spec_;
};

class PrivatePulse {
 public:
  // Starts a daemon (its first pipe source as `spec`, the default source). The process environment
  // is left alone; see PrivatePulseEnvironment for the binary's shared daemon.
  static Result<std::unique_ptr<PrivatePulse>> start(const PipeSourceSpec& spec = {});
  // Stops the daemon by its PID and removes its folder.
  ~PrivatePulse();
  PrivatePulse(const PrivatePulse&) = delete;
  PrivatePulse& operator=(const PrivatePulse&) = delete;

  // "unix:{socket}", for PULSE_SERVER.
  const std::string& server() const { return server_; }
  const std::string& cookie() const { return cookie_; }
  int pid() const { return pid_; }
  const std::filesystem::path& dir() const { return dir_; }

  // Stops the daemon now (clients lose their server); the destructor then has nothing left to do.
  void stop();

  // pactl against this daemon; its standard output, or its output and exit status as the error.
  Result<std::string> pactl(const std::vector<std::string>& args) const;

  // Loads a pipe source with its own FIFO; with `make_default` it becomes the default source.
  Result<PipeSource> load_pipe_source(const PipeSourceSpec& spec, bool make_default = true);
  Status unload(const PipeSource& source) const;
  // Unloads every pipe source, leaving the null sink (and its monitor).
  Status unload_pipe_sources() const;

 private:
  PrivatePulse() = default;

  std::string server_;
  std::string cookie_;
  std::filesystem::path dir_;
  int pid_ = 0;
  int loaded_ = 0;  // names the FIFOs of load_pipe_source
};

// The test binary's daemon, set up on first use and stopped at the end of the run.
class PrivatePulseEnvironment : public ::testing::Environment {
 public:
  // The daemon, started (and PULSE_SERVER, PULSE_COOKIE set) on the first call.
  static Result<PrivatePulse*> daemon();
  void TearDown() override;
};

inline ::testing::Environment* const kPrivatePulseEnvironment =
    ::testing::AddGlobalTestEnvironment(new PrivatePulseEnvironment());

// Tests against the binary's daemon, each starting with no pipe source loaded.
class PrivatePulseTest : public ::testing::Test {
 protected:
  void SetUp() override;

  PrivatePulse& pulse() { return *pulse_; }

 private:
  PrivatePulse* pulse_ = nullptr;
};

}  // namespace quillon::test
