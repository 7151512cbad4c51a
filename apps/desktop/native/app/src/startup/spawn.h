// Long-lived helper threads: detached, with the default stack, named for the process listing. A thread
// that cannot be started stops the program with "{role}: {system error}".
#pragma once

#include <pthread.h>

#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "logging/panic.h"

namespace quillon {

// `name` may be empty (an unnamed thread); the system keeps its first 15 bytes.
template <typename Body>
void spawn_detached(std::string_view name, std::string_view failure_text, Body&& body) {
  try {
    std::thread thread(std::forward<Body>(body));
    if (!name.empty()) ::pthread_setname_np(thread.native_handle(), std::string(name.substr(0, 15)).c_str());
    thread.detach();
  } catch (const std::system_error& error) {
    panic(std::string(failure_text) + ": " + error.what());
  }
}

}  // namespace quillon
