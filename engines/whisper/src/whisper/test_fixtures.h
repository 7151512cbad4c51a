// Inputs of the decoder's tests and benchmark: the random-weight micro model, generated on demand and
// never kept, and 16 kHz speech read from a WAV file. Test code only.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

namespace quillon::test {

// Writes the micro model to `out` with the fixture script; false when the script failed.
inline bool make_micro_model(const std::string& python, const std::string& script, const std::filesystem::path& out) {
  const std::string command = python + " " + script + " " + out.string() + " >/dev/null";
  return std::system(command.c_str()) == 0;
}

// The samples of a 16 kHz mono 16-bit PCM WAV file as floats in [-1, 1); nothing when the file is
// missing or of another format. Chunks other than "fmt " and "data" are skipped.
inline std::optional<std::vector<float>> read_speech_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) return std::nullopt;
  auto le32 = [&](std::size_t at) {
    std::uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto le16 = [&](std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  bool format_ok = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::size_t size = le32(at + 4);
    const std::size_t body = at + 8;
    if (body + size > bytes.size()) break;
    if (bytes.compare(at, 4, "fmt ") == 0 && size >= 16) {
      format_ok = le16(body) == 1 && le16(body + 2) == 1 && le32(body + 4) == 16000 && le16(body + 14) == 16;
    } else if (bytes.compare(at, 4, "data") == 0) {
      if (!format_ok) return std::nullopt;
      std::vector<float> samples(size / 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        samples[i] = static_cast<float>(static_cast<std::int16_t>(le16(body + 2 * i))) / 32768.0f;
      }
      return samples;
    }
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

}  // namespace quillon::test
