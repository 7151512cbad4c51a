/*
 * Computes a 64-bit keyed hash over input fed in pieces. Bytes gather in tail_, lowest first,
 * until eight of them form a block for compress(), so the split between calls does not affect the
 * result. finish() mixes in the leftover bytes and the length.
 */
#include "util/siphash.h"

#include <bit>

namespace quillon {

SipHasher::SipHasher(std::uint64_t k0, std::uint64_t k1, int compression_rounds, int finalization_rounds)
    : v0_(k0 ^ 0x736f6d6570736575ULL),
      v1_(k1 ^ 0x646f72616e646f6dULL),
      v2_(k0 ^ 0x6c7967656e657261ULL),
      v3_(k1 ^ 0x7465646279746573ULL),
      c_rounds_(compression_rounds),
      d_rounds_(finalization_rounds) {}

void SipHasher::round() {
  v0_ += v1_;
  v1_ = std::rotl(v1_, 13);
  v1_ ^= v0_;
  v0_ = std::rotl(v0_, 32);
  v2_ += v3_;
  v3_ = std::rotl(v3_, 16);
  v3_ ^= v2_;
  v0_ += v3_;
  v3_ = std::rotl(v3_, 21);
  v3_ ^= v0_;
  v2_ += v1_;
  v1_ = std::rotl(v1_, 17);
  v1_ ^= v2_;
  v2_ = std::rotl(v2_, 32);
}

void SipHasher::compress(std::uint64_t block) {
  v3_ ^= block;
  for (int i = 0; i < c_rounds_; ++i) round();
  v0_ ^= block;
}

void SipHasher::write(const std::uint8_t* data, std::size_t size) {
  length_ += size;
  for (std::size_t i = 0; i < size; ++i) {
    tail_ |= std::uint64_t{data[i]} << (8 * tail_size_);
    if (++tail_size_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_size_ = 0;
    }
  }
}

// The engine hashes every event of a log as one u64 and one u8 before each fold, so these two take
// whole words instead of going through the byte loop.
void SipHasher::write_u64_le(std::uint64_t value) {
  length_ += 8;
  // Handled apart because the shift by 64 - shift below would be 64, which is undefined.
  if (tail_size_ == 0) {
    compress(value);
    return;
  }
  // With 3 bytes pending, shift is 24: the low 5 bytes of value complete the block and the top 3
  // become the new tail, so tail_size_ stays 3.
  const int shift = static_cast<int>(8 * tail_size_);
  compress(tail_ | (value << shift));
  tail_ = value >> (64 - shift);
}

void SipHasher::write_u8(std::uint8_t value) {
  length_ += 1;
  tail_ |= std::uint64_t{value} << (8 * tail_size_);
  if (++tail_size_ == 8) {
    compress(tail_);
    tail_ = 0;
    tail_size_ = 0;
  }
}

std::uint64_t SipHasher::finish() {
  // At most 7 bytes are pending, which leaves the top byte free for the length modulo 256.
  compress(tail_ | (length_ << 56));
  v2_ ^= 0xff;
  for (int i = 0; i < d_rounds_; ++i) round();
  return v0_ ^ v1_ ^ v2_ ^ v3_;
}

}  // namespace quillon
