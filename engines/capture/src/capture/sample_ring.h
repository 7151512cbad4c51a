// The 16 kHz mono samples between the input stream's data callback (the one writer) and the one
// subscriber that reads them. Positions count samples since the stream opened; a position maps to slot
// `position & (kCapacity - 1)`. A full ring refuses new samples and counts them: nothing that was
// written is ever overwritten before it is read.
//
// The writer owns the write position and publishes it with a release store after the samples; readers
// load it with acquire. The read and hold positions are moved by whoever holds the subscription lock
// (the reader, or the capture service while it decides who reads); the writer only loads the read
// position, so the slot it fills was given up by the reader before.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

namespace quillon {

class SampleRing {
 public:
  static constexpr std::uint64_t kCapacity = 65536;
  // A hold position of all ones: nothing held back.
  static constexpr std::uint64_t kNoHold = std::numeric_limits<std::uint64_t>::max();

  SampleRing();
  SampleRing(const SampleRing&) = delete;
  SampleRing& operator=(const SampleRing&) = delete;

  // One callback's worth of writes: the read position is loaded once at the start, samples go to a
  // local write position, and `publish` makes them visible. Never allocates or blocks.
  class Batch {
   public:
    explicit Batch(SampleRing& ring)
        : ring_(ring),
          read_(ring.read_.load(std::memory_order_acquire)),
          start_(ring.write_.load(std::memory_order_relaxed)),
          write_(start_) {}

    // Stores one sample, or refuses and counts it when the ring is full.
    void push(float sample) {
      if (write_ - read_ >= kCapacity) {
        ++dropped_;
        return;
      }
      ring_.slots_[write_ & (kCapacity - 1)] = sample;
      ++write_;
    }

    // Publishes what was stored and adds the refusals to the dropped count. True when the ring was
    // empty at the start and now holds something: the moment to wake a waiting reader.
    bool publish() {
      ring_.write_.store(write_, std::memory_order_release);
      if (dropped_ != 0) ring_.dropped_.fetch_add(dropped_, std::memory_order_relaxed);
      return start_ == read_ && write_ > start_;
    }

    std::uint64_t stored() const { return write_ - start_; }
    std::uint64_t dropped() const { return dropped_; }

   private:
    SampleRing& ring_;
    std::uint64_t read_;
    std::uint64_t start_;
    std::uint64_t write_;
    std::uint64_t dropped_ = 0;
  };

  // Appends every sample from the read position up to the lesser of the write and hold positions and
  // moves the read position there; returns how many. The caller holds the subscription lock.
  std::uint64_t read_into(std::vector<float>& out);

  std::uint64_t write_position() const { return write_.load(std::memory_order_acquire); }
  std::uint64_t read_position() const { return read_.load(std::memory_order_acquire); }
  std::uint64_t hold_position() const { return hold_.load(std::memory_order_acquire); }
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }

  // The caller holds the subscription lock. The read position never moves back.
  void set_read_position(std::uint64_t position) { read_.store(position, std::memory_order_release); }
  void set_hold_position(std::uint64_t position) { hold_.store(position, std::memory_order_release); }

 private:
  std::unique_ptr<float[]> slots_;
  std::atomic<std::uint64_t> write_{0};
  std::atomic<std::uint64_t> read_{0};
  std::atomic<std::uint64_t> dropped_{0};
  std::atomic<std::uint64_t> hold_{kNoHold};
};

}  // namespace quillon
