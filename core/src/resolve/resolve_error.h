// Spans over the formed document's tokens, and why a scope fails to resolve to any.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

namespace quillon {

// Positions in DocView::tokens, both inclusive, first <= last. Valid only for the view it came from.
struct TokenSpan {
  std::size_t first = 0;
  std::size_t last = 0;
  bool operator==(const TokenSpan&) const = default;
};

struct ResolveError {
  struct UnknownMarker {
    std::string name;
    bool operator==(const UnknownMarker&) const = default;
  };
  struct UnknownList {
    std::string name;
    bool operator==(const UnknownList&) const = default;
  };
  struct NothingToActOn {
    bool operator==(const NothingToActOn&) const = default;
  };
  struct NotARegion {
    std::string name;
    bool operator==(const NotARegion&) const = default;
  };
  struct TooManySpans {
    std::uint64_t matched = 0;
    std::uint64_t cap = 64;
    bool operator==(const TooManySpans&) const = default;
  };

  std::variant<UnknownMarker, UnknownList, NothingToActOn, NotARegion, TooManySpans> value;
  bool operator==(const ResolveError&) const = default;
};

// "unknown_marker", "unknown_list", "nothing_to_act_on", "not_a_region", "too_many_spans".
std::string_view stored_name(const ResolveError& error);

}  // namespace quillon
