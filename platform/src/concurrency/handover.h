// An object passed to another thread through a library queue that ThreadSanitizer cannot see into.
// GLib's main-context queue (g_idle_add, g_main_context_invoke) orders what the posting thread wrote
// before the callback that receives it, but with futex locks ThreadSanitizer does not track: without
// these two calls it reports the callback's first read of the object as a race. They do nothing in
// other builds.
#pragma once

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

namespace quillon::platform {

// On the posting thread, after the last write to `object` and before it is queued.
inline void hand_over(const void* object) {
#if defined(__SANITIZE_THREAD__)
  __tsan_release(const_cast<void*>(object));
#else
  (void)object;
#endif
}

// In the receiving callback, before the first read of `object`.
inline void take_over(const void* object) {
#if defined(__SANITIZE_THREAD__)
  __tsan_acquire(const_cast<void*>(object));
#else
  (void)object;
#endif
}

}  // namespace quillon::platform
