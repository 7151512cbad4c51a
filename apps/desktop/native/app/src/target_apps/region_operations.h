// What the rest of the program asks of pinned regions while dictating into one: appending live text
// to the region's field, demoting a region whose text can no longer be appended to, and showing the
// region's card the new text. Callers go through `region_operations()`; tests hand theirs a
// RecordingRegionOperations.
#pragma once

#include <string>

#include "app/application.h"

namespace quillon {

class RegionOperations {
 public:
  virtual ~RegionOperations() = default;

  // Appends `tail` to the region's field after what was written before.
  virtual void region_write(const Application& app, const std::string& slug, const std::string& tail) = 0;
  // Turns the region into a parked card, logging `reason`.
  virtual void demote_region(const Application& app, const std::string& slug, const std::string& reason) = 0;
  // Sends the region's card window its new text.
  virtual void emit_region_card_live(const Application& app, const std::string& slug, const std::string& plain,
                                     const std::string& markdown) = 0;
};

// The program's regions.
RegionOperations& region_operations();

}  // namespace quillon
