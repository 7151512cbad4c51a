// A RegionOperations that records every call, in order (thread-safe), and a clipboard with a fixed
// text. Test code only.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform_testing/call_record.h"
#include "target_apps/clipboard.h"
#include "target_apps/region_operations.h"

namespace quillon::test {

class RecordingRegionOperations final : public RegionOperations, public CallRecord {
 public:
  // One line per call: "write {slug} [{tail}]", "demote {slug} [{reason}]", "card {slug} [{plain}]",
  // "take_active", "store {slug} [{formed text}]", "apply_region_request {kinds}", "region_card {slug}",
  // "regions_list".
  // What the next take_active_region_session hands out (once).
  void activate(RegionSession session) {
    std::lock_guard lock(mutex_);
    active_ = std::move(session);
  }
  std::optional<RegionSession> take_active_region_session(const Application&) override {
    record("take_active");
    std::lock_guard lock(mutex_);
    std::optional<RegionSession> taken = std::move(active_);
    active_.reset();
    return taken;
  }
  void store_region_session(const Application&, const std::string& slug, Engine engine) override {
    record("store " + slug + " [" + engine.formed_text() + "]");
  }
  void region_write(const Application&, const std::string& slug, const std::string& tail) override {
    record("write " + slug + " [" + tail + "]");
  }
  void demote_region(const Application&, const std::string& slug, const std::string& reason) override {
    record("demote " + slug + " [" + reason + "]");
  }
  void emit_region_card_live(const Application&, const std::string& slug, const std::string& plain,
                             const std::string&) override {
    record("card " + slug + " [" + plain + "]");
  }
  void apply_region_request(const Application&, const std::vector<Outcome>& outcomes) override {
    std::string kinds;
    for (const Outcome& outcome : outcomes) kinds += (kinds.empty() ? "" : ",") + std::string(outcome_kind_name(outcome));
    record("apply_region_request " + kinds);
  }
  void emit_region_card(const Application&, const std::string& slug) override { record("region_card " + slug); }
  void emit_regions_list(const Application&) override { record("regions_list"); }

 private:
  std::optional<RegionSession> active_;
};

// A clipboard holding a fixed text, counting its reads.
class FixedClipboard final : public ClipboardReader {
 public:
  explicit FixedClipboard(std::optional<std::string> text = std::nullopt) : text_(std::move(text)) {}
  std::optional<std::string> read_text() override {
    ++reads;
    return text_;
  }
  int reads = 0;

 private:
  std::optional<std::string> text_;
};

}  // namespace quillon::test
