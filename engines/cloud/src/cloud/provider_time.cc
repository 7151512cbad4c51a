#include "cloud/provider_time.h"

#include <atomic>

namespace quillon {
namespace {

// A lone figure for a report: it orders no other memory.
std::atomic<std::uint64_t> g_last_provider_ms{0};

}  // namespace

std::uint64_t last_provider_ms() { return g_last_provider_ms.load(std::memory_order_relaxed); }

void set_last_provider_ms(std::uint64_t ms) { g_last_provider_ms.store(ms, std::memory_order_relaxed); }

}  // namespace quillon
