// The millisecond settings read from the environment (finish budgets, warming ceilings, watchdog
// delays): decimal digits with an optional leading "+"; anything else, an empty value, a value beyond
// 64 bits or no variable at all gives the caller's default.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillon {

inline constexpr const char* kStreamBudgetVariable = "QUILLON_STREAM_BUDGET_MS";
inline constexpr const char* kWarmingCeilingVariable = "QUILLON_WARMING_CEILING_MS";
inline constexpr const char* kFlushFallbackVariable = "QUILLON_FLUSH_FALLBACK_MS";

inline constexpr std::uint64_t kDefaultStreamBudgetMs = 400;
inline constexpr std::uint64_t kDefaultWarmingCeilingMs = 150'000;
inline constexpr std::uint64_t kDefaultFlushFallbackMs = 4'000;

// `text` read as milliseconds, or `fallback`.
std::uint64_t parse_millis(std::optional<std::string_view> text, std::uint64_t fallback);

// The variable `name` read as milliseconds, or `fallback`.
std::uint64_t millis_variable(const char* name, std::uint64_t fallback);

// How long a take waits for a speech engine that is still loading: QUILLON_WARMING_CEILING_MS, read at
// every call, 150 s by default.
std::chrono::milliseconds warming_ceiling();

}  // namespace quillon
