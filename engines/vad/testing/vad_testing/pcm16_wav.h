// Reads a 16 kHz mono 16-bit PCM WAV file (the shape of the test recordings) as samples in [-1, 1].
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "util/result.h"

namespace quillon::test {

// Reads the whole file, then walks its chunks and returns the first data chunk, which must come
// after a matching format chunk. A file that cannot be opened yields no bytes and is reported as
// not a WAV file.
inline Result<std::vector<float>> read_pcm16_wav(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto u32 = [&](std::size_t at) {
    std::uint32_t v;
    // Copying avoids a misaligned read; the value is in host byte order, which fits WAV on
    // little-endian machines.
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  auto u16 = [&](std::size_t at) {
    std::uint16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
  };
  if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WAVE") != 0) {
    return make_error("not a WAV file: " + path);
  }
  bool format_ok = false;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::size_t size = u32(at + 4);
    const std::size_t body = at + 8;
    // A chunk claiming more bytes than remain ends the walk.
    if (body + size > bytes.size()) break;
    if (bytes.compare(at, 4, "fmt ") == 0 && size >= 16) {
      format_ok = u16(body) == 1 && u16(body + 2) == 1 && u32(body + 4) == 16000 && u16(body + 14) == 16;
    } else if (bytes.compare(at, 4, "data") == 0) {
      if (!format_ok) return make_error("not 16 kHz mono 16-bit PCM: " + path);
      std::vector<float> samples(size / 2);
      for (std::size_t i = 0; i < samples.size(); ++i) {
        // The signed cast comes first, so 0x8000 becomes -1.0 rather than 1.0.
        samples[i] = static_cast<float>(static_cast<std::int16_t>(u16(body + 2 * i))) / 32768.0f;
      }
      return samples;
    }
    // Chunks are padded to even length: a 5-byte body at 20 puts the next header at 26.
    at = body + size + (size & 1);
  }
  return make_error("no audio in " + path);
}

}  // namespace quillon::test
