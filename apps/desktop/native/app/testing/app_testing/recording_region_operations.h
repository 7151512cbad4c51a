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
  // One line per call: "write {name} [{tail}]", "demote {name} [{reason}]", "card {name} [{plain}]",
  // "take_active", "store {name} [{formed text}]", "apply_region_request {kinds}", "region_card {name}",
  // "regions_list", "focus {name}", "unpin {name}", "park {name}", "sync {name}" (an absent name as
  // "-"), "regions_list_json", "region_card_json {slug}".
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
  void store_region_session(const Application&, const std::string& name, Engine engine) override {
    record("store " + name + " [" + engine.formed_text() + "]");
  }
  void region_write(const Application&, const std::string& name, const std::string& tail) override {
    record("write " + name + " [" + tail + "]");
  }
  void demote_region(const Application&, const std::string& name, const std::string& reason) override {
    record("demote " + name + " [" + reason + "]");
  }
  void emit_region_card_live(const Application&, const std::string& name, const std::string& plain,
                             const std::string&) override {
    record("card " + name + " [" + plain + "]");
  }
  void apply_region_request(const Application&, const std::vector<Outcome>& outcomes) override {
    std::string kinds;
    for (const Outcome& outcome : outcomes) kinds += (kinds.empty() ? "" : ",") + std::string(outcome_kind_name(outcome));
    record("apply_region_request " + kinds);
  }
  void emit_region_card(const Application&, const std::string& name) override { record("region_card " + name); }
  void emit_regions_list(const Application&) override { record("regions_list"); }
  void focus_region(const Application&, const std::string& name) override { record("focus " + name); }
  void unpin_region(const Application&, const std::optional<std::string>& name) override {
    record("unpin " + name.value_or("-"));
  }
  void park_region(const Application&, const std::optional<std::string>& name) override {
    record("park " + name.value_or("-"));
  }
  void sync_region(const Application&, const std::optional<std::string>& name) override {
    record("sync " + name.value_or("-"));
  }
  std::string regions_list_json(const Application&) override {
    record("regions_list_json");
    return "[]";
  }
  std::optional<std::string> region_card_json(const Application&, std::string_view slug) override {
    record("region_card_json " + std::string(slug));
    return std::nullopt;
  }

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
