// A RegionOperations that records every call, in order (thread-safe), and a clipboard with a fixed
// text. Test code only.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "target_apps/clipboard.h"
#include "target_apps/region_operations.h"

namespace quillon::test {

class RecordingRegionOperations final : public RegionOperations {
 public:
  // One line per call: "write {slug} [{tail}]", "demote {slug} [{reason}]", "card {slug} [{plain}]".
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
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

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }

  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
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
