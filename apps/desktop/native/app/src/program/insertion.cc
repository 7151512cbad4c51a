/*
 * Gives the program its one insertion object and turns the result of an insertion into a value or
 * an error text. The object looks up the desktop anew for each call and hands the work to that
 * desktop's own insertion. `deliver_text` works with whichever insertion it is given and words its
 * errors by what may already have reached the target.
 */
#include "target_apps/insertion.h"

#include "program/program_desktop.h"

namespace quillon {

std::string_view insert_strategy_name(InsertStrategy strategy) {
  switch (strategy) {
    case InsertStrategy::Ax: return "Ax";
    case InsertStrategy::Keys: return "Keys";
    case InsertStrategy::Paste: return "Paste";
  }
  // Reached only by a value outside the three enumerators, such as one cast from an integer.
  return "Ax";
}

namespace {

// Insertion through the desktop while it is open; without one every insertion is refused with a text
// that says why, and the callers keep the text.
class ProgramInsertion final : public Insertion {
 public:
  InsertResult insert_into_target(const RenderedText& text, const StringMap& app_overrides,
                                  const std::optional<FrontApp>& front_app, const std::optional<FieldPin>& pin,
                                  const DeliveryToken& token) override {
    const auto desktop = program_desktop();
    if (!desktop) return InsertFailed{std::string(kNoTargetDesktop)};
    return insertion_of(*desktop).insert_into_target(text, app_overrides, front_app, pin, token);
  }
};

}  // namespace

Insertion& insertion() {
  static ProgramInsertion program;
  return program;
}

Result<Delivered> deliver_text(Insertion& insertion, const RenderedText& text, const StringMap& app_overrides,
                               const std::optional<FrontApp>& front_app, const std::optional<FieldPin>& pin) {
  const InsertResult result = insertion.insert_into_target(text, app_overrides, front_app, pin, nullptr);
  if (const auto* done = std::get_if<InsertCommitted>(&result)) {
    return Delivered{done->insert_ms, done->chars, done->strategy};
  }
  // Partial and unverified results are errors as well, but their texts ask for a look at the
  // target first, since sending again could put the same words there twice.
  if (const auto* partial = std::get_if<InsertPartial>(&result)) {
    return make_error("typing was interrupted \u2014 part may have landed; check the target (" + partial->detail + ")");
  }
  if (const auto* unverified = std::get_if<InsertUnverified>(&result)) {
    return make_error("the write may have landed \u2014 check the target before re-sending (" + unverified->detail +
                      ")");
  }
  if (const auto* failed = std::get_if<InsertFailed>(&result)) return make_error(failed->error);
  // The result holds one alternative at a time, so whatever is none of the four above is reported
  // as a cancellation.
  return make_error(std::string("delivery cancelled \u2014 nothing inserted"));
}

}  // namespace quillon
