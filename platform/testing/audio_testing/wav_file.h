// WAV files for tests and benchmarks: the recordings they feed to the engines and the fake microphone,
// and small files a test writes itself. PCM 16-bit integer and 32-bit float only, the two formats the
// capture engine takes; chunks other than "fmt " and "data" (LIST, ...) are skipped.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "audio/audio_input.h"
#include "util/result.h"

namespace quillon::test {

// A file's format and its samples, interleaved, in [-1, 1].
struct WavData {
  InputConfig config;
  std::vector<float> samples;
};

inline Result<WavData> read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return make_error("cannot open " + path.string());
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto u16 = [&](std::size_t at) {
    std::uint16_t v = 0;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    return make_error(path.string() + " is not a WAV file");
  }
  WavData wav;
  std::uint16_t tag = 0;
  std::uint16_t bits = 0;
  bool have_format = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::size_t size = u32(at + 4);
    const std::size_t body = at + 8;
    if (body + size > bytes.size()) return make_error(path.string() + " is truncated");
    if (bytes.compare(at, 4, "fmt ") == 0 && size >= 16) {
      tag = u16(body);
      wav.config.channels = u16(body + 2);
      wav.config.sample_rate = u32(body + 4);
      bits = u16(body + 14);
      have_format = true;
    } else if (bytes.compare(at, 4, "data") == 0) {
      if (!have_format) return make_error(path.string() + " has its data before its format");
      if (tag == 1 && bits == 16) {
        wav.config.format = SampleFormat::I16;
        wav.samples.resize(size / 2);
        for (std::size_t i = 0; i < wav.samples.size(); ++i) {
          wav.samples[i] = static_cast<float>(static_cast<std::int16_t>(u16(body + 2 * i))) / 32768.0f;
        }
      } else if (tag == 3 && bits == 32) {
        wav.config.format = SampleFormat::F32;
        wav.samples.resize(size / 4);
        std::memcpy(wav.samples.data(), bytes.data() + body, wav.samples.size() * 4);
      } else {
        return make_error(path.string() + ": only 16-bit PCM and 32-bit float are read");
      }
      return wav;
    }
    at = body + size + (size & 1);
  }
  return make_error(path.string() + " has no data");
}

// The samples of a 16 kHz mono 16-bit PCM file, the speech engines' input; any other format is an
// error rather than something to convert, so a wrong fixture shows at once.
inline Result<std::vector<float>> read_speech_wav(const std::filesystem::path& path) {
  QUILLON_TRY_ASSIGN(WavData wav, read_wav(path));
  if (wav.config.sample_rate != 16000 || wav.config.channels != 1 || wav.config.format != SampleFormat::I16) {
    return make_error(path.string() + " is not 16 kHz mono 16-bit PCM");
  }
  return std::move(wav.samples);
}

// Writes `samples` (interleaved, in [-1, 1]) as a WAV file of `config`, I16 or F32.
inline Status write_wav(const std::filesystem::path& path, const InputConfig& config, std::span<const float> samples) {
  if (config.format != SampleFormat::I16 && config.format != SampleFormat::F32) {
    return make_error("a WAV file is written as I16 or F32, not " + std::string(sample_format_name(config.format)));
  }
  const bool pcm = config.format == SampleFormat::I16;
  const std::uint16_t bits = pcm ? 16 : 32;
  std::string data;
  for (float sample : samples) {
    if (pcm) {
      const auto value = static_cast<std::int16_t>(std::clamp(std::lround(sample * 32768.0f), -32768L, 32767L));
      data.append(reinterpret_cast<const char*>(&value), sizeof value);
    } else {
      data.append(reinterpret_cast<const char*>(&sample), sizeof sample);
    }
  }
  std::string file = "RIFF";
  auto put = [&file](auto value) { file.append(reinterpret_cast<const char*>(&value), sizeof value); };
  put(std::uint32_t(36 + data.size()));
  file += "WAVEfmt ";
  put(std::uint32_t(16));
  put(std::uint16_t(pcm ? 1 : 3));
  put(config.channels);
  put(config.sample_rate);
  put(std::uint32_t(config.sample_rate * config.channels * bits / 8));
  put(std::uint16_t(config.channels * bits / 8));
  put(bits);
  file += "data";
  put(std::uint32_t(data.size()));
  file += data;
  std::ofstream out(path, std::ios::binary);
  if (!(out << file) || !out.flush()) return make_error("cannot write " + path.string());
  return ok_status();
}

}  // namespace quillon::test
