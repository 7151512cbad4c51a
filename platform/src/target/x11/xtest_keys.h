// Synthetic keys on X11 through XTEST, on a connection of their own. A character that no key of the
// keyboard map produces is typed by mapping it onto a key code the map leaves empty; the map is put
// back once the typing is over, after a settle pause that lets the target read the keys with the map
// they were typed under. Thread-safe: one typing or combo at a time.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "target/keys.h"
#include "util/result.h"

namespace quillon::target {

struct KeyTiming {
  std::chrono::milliseconds chunk_pause = kTypeChunkPause;
  // After the map changes, before keys that use it, and before the map is put back.
  std::chrono::milliseconds settle{50};
};

class XTestKeys final : public KeyPoster {
 public:
  // `sleep` stands for the clock in tests (default: the real sleep).
  static Result<std::unique_ptr<XTestKeys>> open(const std::string& display = "", KeyTiming timing = {},
                                                 KeySleep sleep = nullptr);
  ~XTestKeys() override;

  Status type_text(std::string_view text) override;
  Status post_combo(const KeyCombo& combo) override;

 private:
  struct Connection;
  XTestKeys(std::unique_ptr<Connection> connection, KeyTiming timing, KeySleep sleep);

  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;  // under mutex_
  KeyTiming timing_;
  KeySleep sleep_;
};

}  // namespace quillon::target
