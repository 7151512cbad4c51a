#include "target_apps/region_operations.h"

namespace quillon {

namespace {

// No region can be pinned in this program yet, so no take ever continues one and nothing reaches
// these entries.
class NoRegions final : public RegionOperations {
 public:
  std::optional<RegionSession> take_active_region_session(const Application&) override { return std::nullopt; }
  void store_region_session(const Application&, const std::string&, Engine) override {}
  void region_write(const Application&, const std::string&, const std::string&) override {}
  void demote_region(const Application&, const std::string&, const std::string&) override {}
  void emit_region_card_live(const Application&, const std::string&, const std::string&, const std::string&) override {}
  void apply_region_request(const Application&, const std::vector<Outcome>&) override {}
  void emit_region_card(const Application&, const std::string&) override {}
  void emit_regions_list(const Application&) override {}
};

}  // namespace

RegionOperations& region_operations() {
  static NoRegions regions;
  return regions;
}

}  // namespace quillon
