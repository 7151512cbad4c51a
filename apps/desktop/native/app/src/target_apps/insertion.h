// Putting text into the application that had the focus: one insertion through the strategy that suits
// the target (an accessibility write, typed keys, or a paste), with a token that a paragraph post shares
// with the pill so a cancel that races the insertion is never lost. Callers go through `insertion()`;
// tests hand theirs a RecordingInsertion.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "pill_state/pill_state.h"
#include "records/format_profile_json.h"
#include "render/rich_document.h"
#include "util/result.h"

namespace quillon {

enum class InsertStrategy { Ax, Keys, Paste };
// "Ax", "Keys", "Paste".
std::string_view insert_strategy_name(InsertStrategy strategy);

// The insertion's cancel state (a PostState), shared with the pill. Changed only by compare-and-swap.
using DeliveryToken = PostCancelToken;

struct InsertCommitted {
  std::uint64_t insert_ms = 0;
  std::uint64_t chars = 0;
  InsertStrategy strategy = InsertStrategy::Ax;
};
struct InsertUnverified {
  InsertStrategy strategy = InsertStrategy::Ax;
  std::string detail;
};
struct InsertPartial {
  InsertStrategy strategy = InsertStrategy::Ax;
  std::string detail;
};
struct InsertFailed {
  std::string error;
};
struct InsertCancelled {};
using InsertResult = std::variant<InsertCommitted, InsertUnverified, InsertPartial, InsertFailed, InsertCancelled>;

class Insertion {
 public:
  virtual ~Insertion() = default;

  // Inserts `text` into the target. With a token: refuses at entry (logging "insert: cancelled at
  // entry") while it says cancelled (3) or cancel requested (4); moves it 0 to 1 before a strategy runs,
  // then to posted (2) from 1 or 4 once a strategy put text into the target, otherwise back from 1 to 0
  // and from 4 to 3. A secure focused field is refused.
  virtual InsertResult insert_into_target(const RenderedText& text, const StringMap& app_overrides,
                                          const std::optional<FrontApp>& front_app,
                                          const std::optional<FieldPin>& pin, const DeliveryToken& token) = 0;
};

// The program's insertion.
Insertion& insertion();

// What a delivery reports: the insertion's success, or the message the user reads.
struct Delivered {
  std::uint64_t insert_ms = 0;
  std::uint64_t chars = 0;
  InsertStrategy strategy = InsertStrategy::Ax;
};

// insert_into_target without a token; partial, unverified and cancelled insertions become the
// messages "typing was interrupted — part may have landed; check the target ({detail})", "the write may
// have landed — check the target before re-sending ({detail})" and "delivery cancelled — nothing
// inserted"; a failure keeps its error text.
Result<Delivered> deliver_text(Insertion& insertion, const RenderedText& text, const StringMap& app_overrides,
                               const std::optional<FrontApp>& front_app, const std::optional<FieldPin>& pin);

}  // namespace quillon
