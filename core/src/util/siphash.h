// SipHash with a configurable number of rounds, fed incrementally. The engine keys its fold cache with
// SipHash-1-3 (both keys 0) over each event's seq and status; SipHash-2-4 is the reference variant.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace quillon {

class SipHasher {
 public:
  SipHasher(std::uint64_t k0, std::uint64_t k1, int compression_rounds, int finalization_rounds);

  static SipHasher sip13() { return SipHasher(0, 0, 1, 3); }

  void write(const std::uint8_t* data, std::size_t size);
  void write(std::string_view bytes) { write(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()); }
  void write_u64_le(std::uint64_t value);
  void write_u8(std::uint8_t value);

  // The 64-bit result; the hasher is not to be used afterwards.
  std::uint64_t finish();

 private:
  void compress(std::uint64_t block);
  void round();

  std::uint64_t v0_, v1_, v2_, v3_;
  int c_rounds_, d_rounds_;
  std::uint64_t tail_ = 0;    // pending bytes, little-endian
  std::size_t tail_size_ = 0;
  std::uint64_t length_ = 0;  // total bytes written
};

}  // namespace quillon
