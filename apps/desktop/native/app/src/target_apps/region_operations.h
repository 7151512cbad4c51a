// What the rest of the program asks of pinned regions: moving a region's session into the pill and
// back, appending live text to the region's field, demoting a region whose text can no longer be
// appended to, showing the region's card its text, the region requests of a command, the four actions
// of a region card and the two payloads the windows read. Regions are named by the name they were
// pinned with (byte for byte). Callers go through `region_operations()`; tests hand theirs a
// RecordingRegionOperations.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.h"
#include "engine/engine.h"
#include "engine/outcome.h"

namespace quillon {

// The engine session of the active region, moved out of it for a pill take to continue.
struct RegionSession {
  std::string name;
  Engine engine;
};

class RegionOperations {
 public:
  virtual ~RegionOperations() = default;

  // Under "regions lock" moves the engine out of the active region; none when no region is active or
  // it holds no session.
  virtual std::optional<RegionSession> take_active_region_session(const Application& app) = 0;
  // Stores `engine` as the region's session again (archiving its text on a worker), then shows the
  // region's card and the regions list.
  virtual void store_region_session(const Application& app, const std::string& name, Engine engine) = 0;

  // Appends `tail` to the region's field after what was written before.
  virtual void region_write(const Application& app, const std::string& name, const std::string& tail) = 0;
  // Turns the region into a parked card, logging `reason`.
  virtual void demote_region(const Application& app, const std::string& name, const std::string& reason) = 0;
  // Sends the region's card window its new text.
  virtual void emit_region_card_live(const Application& app, const std::string& name, const std::string& plain,
                                     const std::string& markdown) = 0;

  // Carries out the region requests among `outcomes` (pin, unpin, park, sync, focus), in order.
  virtual void apply_region_request(const Application& app, const std::vector<Outcome>& outcomes) = 0;
  // Sends the region's card window its card.
  virtual void emit_region_card(const Application& app, const std::string& name) = 0;
  // Sends every window the list of regions.
  virtual void emit_regions_list(const Application& app) = 0;

  // The actions of a region card (and of the spoken requests): make the named region the active one;
  // remove a region and land or archive its text; turn it into a card; say which one is current. An
  // absent name means the active region, else the only one.
  virtual void focus_region(const Application& app, const std::string& name) = 0;
  virtual void unpin_region(const Application& app, const std::optional<std::string>& name) = 0;
  virtual void park_region(const Application& app, const std::optional<std::string>& name) = 0;
  virtual void sync_region(const Application& app, const std::optional<std::string>& name) = 0;

  // The JSON array of every region's view, in pin order.
  virtual std::string regions_list_json(const Application& app) = 0;
  // The JSON object of the card of the region with this slug; none when no region has it.
  virtual std::optional<std::string> region_card_json(const Application& app, std::string_view slug) = 0;
};

// The program's regions.
RegionOperations& region_operations();

// Why a region's live writes stop: the landed text was revised.
inline constexpr std::string_view kRegionRevisedReason =
    "landed text was revised (live writes are append-only for now)";

}  // namespace quillon
