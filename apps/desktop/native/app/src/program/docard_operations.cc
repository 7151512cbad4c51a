#include "docards/docard_operations.h"

namespace quillon {
namespace {

// The program opens no do card yet, so the pill never finds one of its own.
class NoDocards final : public DocardOperations {
 public:
  std::optional<std::uint64_t> open_pill_card(const Application&) override { return std::nullopt; }
  Status apply_docard(const Application&, std::uint64_t) override { return ok_status(); }
  bool cancel_docard(const Application&, std::uint64_t) override { return false; }
  void pill_cancel_docard(const Application&) override {}
  void open_pill_docard(const Application&, const std::string&) override {}
  void docard_handle_outcomes(const Application&, const std::vector<Outcome>&) override {}
  void supersede_docard(const Application&) override {}
};

}  // namespace

DocardOperations& docard_operations() {
  static NoDocards docards;
  return docards;
}

}  // namespace quillon
