// Quality-of-service classes for long-lived threads: how urgently the scheduler should serve the calling
// thread. Linux has no such classes; the closest lever is the thread's own nice value. Raising a
// thread above its process needs privileges a desktop program does not have, so the two urgent classes
// leave the thread as it is, and only the background class makes it yield to the rest.
#pragma once

namespace quillon {

enum class ThreadQos {
  UserInteractive,  // the user is waiting on every step (the microphone's reader)
  UserInitiated,    // the user asked for the result and waits for it (final decodes)
  Utility,          // useful but not awaited (live partial text)
};

// The nice value added to a utility thread's own.
inline constexpr int kUtilityNiceStep = 5;

// Applies `qos` to the calling thread only. Failures are ignored: the class is a hint.
void set_thread_qos(ThreadQos qos);

}  // namespace quillon
