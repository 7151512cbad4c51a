// What the audio thread hands the two decode threads: utterances (and what became of the ones that
// were not decoded) to `ql-finals`, and live partial work to `ql-partial` through a slot that holds
// at most one request, so the audio thread never waits for a decoder.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>
#include <variant>
#include <vector>

namespace quillon {

struct FinalsItem {
  // An utterance to decode.
  struct Final {
    std::vector<float> samples;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
  };
  // An early decode of an utterance that may be about to end.
  struct Speculative {
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    std::vector<float> samples;
  };
  // An utterance too quiet to decode.
  struct Gated {
    std::uint64_t duration_ms = 0;
  };
  // The capture ring refused samples.
  struct Overflow {
    std::uint64_t dropped = 0;
    bool in_utterance = false;
  };
  // Everything before this point has been handed over.
  struct Flush {
    std::uint64_t flush_id = 0;
  };
  std::variant<Final, Speculative, Gated, Overflow, Flush> value;
};

struct PartialRequest {
  std::uint64_t utterance_sequence = 0;  // at request time; a later boundary makes the result stale
  std::uint64_t utterance_start_ms = 0;
  std::vector<float> samples;
};

namespace partial_slot_detail {

struct Shared {
  std::mutex mutex;
  std::condition_variable_any ready;
  std::optional<PartialRequest> request;
  int senders = 0;
  bool receiver_alive = true;
};

}  // namespace partial_slot_detail

// The sending side of the one-request slot. Copies share the slot; when the last one is gone a
// waiting receiver sees the end.
class PartialSender {
 public:
  explicit PartialSender(std::shared_ptr<partial_slot_detail::Shared> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  PartialSender(const PartialSender& other) : PartialSender(other.shared_) {}
  PartialSender(PartialSender&& other) noexcept : shared_(std::move(other.shared_)) {}
  PartialSender& operator=(PartialSender other) {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~PartialSender() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    if (--shared_->senders == 0) shared_->ready.notify_all();
  }

  // Puts the request in the slot; false (the request dropped) while the slot is taken or nobody reads.
  bool try_send(PartialRequest request) const {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->receiver_alive || shared_->request) return false;
    shared_->request = std::move(request);
    shared_->ready.notify_one();
    return true;
  }

 private:
  std::shared_ptr<partial_slot_detail::Shared> shared_;
};

class PartialReceiver {
 public:
  explicit PartialReceiver(std::shared_ptr<partial_slot_detail::Shared> shared) : shared_(std::move(shared)) {}
  PartialReceiver(PartialReceiver&&) noexcept = default;
  PartialReceiver& operator=(PartialReceiver&&) noexcept = default;
  ~PartialReceiver() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_alive = false;
    shared_->request.reset();
  }

  // The waiting request, if any; never waits.
  std::optional<PartialRequest> try_recv() {
    std::lock_guard lock(shared_->mutex);
    return std::exchange(shared_->request, std::nullopt);
  }

  // The waiting request; absent once the slot is empty and every sender is gone, or on a stop request.
  std::optional<PartialRequest> recv(std::stop_token stop = {}) {
    std::unique_lock lock(shared_->mutex);
    shared_->ready.wait(lock, stop, [&] { return shared_->request.has_value() || shared_->senders == 0; });
    if (stop.stop_requested()) return std::nullopt;
    return std::exchange(shared_->request, std::nullopt);
  }

 private:
  std::shared_ptr<partial_slot_detail::Shared> shared_;
};

inline std::pair<PartialSender, PartialReceiver> make_partial_slot() {
  auto shared = std::make_shared<partial_slot_detail::Shared>();
  return {PartialSender(shared), PartialReceiver(shared)};
}

}  // namespace quillon
