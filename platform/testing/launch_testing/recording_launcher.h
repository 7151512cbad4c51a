// A launcher that records what it was asked to start and answers what the test set. Test code only.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "launch/launcher.h"

namespace quillon::test {

class RecordingLauncher final : public platform::Launcher {
 public:
  // One request: "spawn", "open_uri" or "show_item", and its words (the program and its arguments,
  // the URI, the path).
  struct Launch {
    std::string kind;
    std::vector<std::string> words;
    friend bool operator==(const Launch&, const Launch&) = default;
  };

  Status spawn(const std::string& program, const std::vector<std::string>& args) override {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    return record("spawn", std::move(words));
  }
  Status open_uri(const std::string& uri) override { return record("open_uri", {uri}); }
  Status show_item(const std::filesystem::path& path) override { return record("show_item", {path.string()}); }

  // Every later request fails with `error` (empty: succeeds), recorded all the same.
  void fail_with(std::string error) {
    std::lock_guard lock(mutex_);
    error_ = std::move(error);
  }
  std::vector<Launch> launches() const {
    std::lock_guard lock(mutex_);
    return launches_;
  }

 private:
  Status record(std::string kind, std::vector<std::string> words) {
    std::lock_guard lock(mutex_);
    launches_.push_back({std::move(kind), std::move(words)});
    if (!error_.empty()) return make_error(error_);
    return ok_status();
  }

  mutable std::mutex mutex_;
  std::vector<Launch> launches_;
  std::string error_;
};

}  // namespace quillon::test
