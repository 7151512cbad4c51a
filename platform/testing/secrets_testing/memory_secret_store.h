// A keyring in memory for tests: the secrets by account, and failures a test switches on (every call,
// or only writes and removals, e.g. with kNoSecretService). Test code only.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "secrets/secret_store.h"

namespace quillon::test {

class MemorySecretStore final : public platform::SecretStore {
 public:
  Result<std::string> get(std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (!read_error_.empty()) return make_error(read_error_);
    const auto found = secrets_.find(account);
    if (found == secrets_.end()) return make_error(platform::missing_secret_text(account));
    return found->second;
  }
  Status set(std::string_view account, std::string_view secret) override {
    std::lock_guard lock(mutex_);
    if (!write_error_.empty()) return make_error(write_error_);
    secrets_.insert_or_assign(std::string(account), std::string(secret));
    return ok_status();
  }
  Status remove(std::string_view account) override {
    std::lock_guard lock(mutex_);
    if (!write_error_.empty()) return make_error(write_error_);
    if (secrets_.erase(std::string(account)) == 0) return make_error(platform::missing_secret_text(account));
    return ok_status();
  }

  // Every later call fails with `error` (empty: the store answers again).
  void fail_with(const std::string& error) {
    std::lock_guard lock(mutex_);
    read_error_ = write_error_ = error;
  }
  // Later writes and removals fail with `error`; reads still answer.
  void fail_writes_with(const std::string& error) {
    std::lock_guard lock(mutex_);
    write_error_ = error;
  }
  // The stored secret of `account`, seen past any failure.
  std::optional<std::string> stored(std::string_view account) const {
    std::lock_guard lock(mutex_);
    const auto found = secrets_.find(account);
    if (found == secrets_.end()) return std::nullopt;
    return found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> secrets_;
  std::string read_error_, write_error_;
};

}  // namespace quillon::test
