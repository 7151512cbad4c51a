// Do cards as the pill and the main window see them: a card opened from the pill's notices belongs to
// the pill surface; Send applies it, Escape cancels it, and a take that ends drops it. A card opened by
// a command of the live session belongs to the main surface. Callers go through `docard_operations()`;
// tests hand theirs a RecordingDocards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "engine/outcome.h"
#include "util/result.h"

namespace quillon {

class DocardOperations {
 public:
  virtual ~DocardOperations() = default;

  // The id of the open card when it belongs to the pill surface; none for no card or a card of the
  // main window. Takes "docard lock" briefly.
  virtual std::optional<std::uint64_t> open_pill_card(const Application& app) = 0;
  // Applies the card's plan when `card_id` is the open card and it is ready.
  virtual Status apply_docard(const Application& app, std::uint64_t card_id) = 0;
  // True when it cancelled the card; false when `card_id` is no longer the open card.
  virtual bool cancel_docard(const Application& app, std::uint64_t card_id) = 0;
  // Drops the open card when it belongs to the pill surface and tells the windows it was cancelled;
  // a card of the main window stays.
  virtual void pill_cancel_docard(const Application& app) = 0;
  // Starts a card (compiling) for a request spoken after "do", replacing an earlier card; the card
  // belongs to the pill surface.
  virtual void open_pill_docard(const Application& app, const std::string& intent) = 0;
  // Starts a card (compiling) for `intent` on `surface` ("main" or "pill"), replacing an earlier card.
  virtual void open_docard(const Application& app, const std::string& intent, std::string_view surface) = 0;
  // The live session was replaced: the open card is marked superseded (the session it was made for is
  // no longer the live one) and the windows are told; nothing without a card.
  virtual void supersede_docard(const Application& app) = 0;
  // With an open card: a `no_pending_confirm` among `outcomes` applies it, a `command_cancelled`
  // cancels it.
  virtual void docard_handle_outcomes(const Application& app, const std::vector<Outcome>& outcomes) = 0;
};

// The program's do cards.
DocardOperations& docard_operations();

}  // namespace quillon
