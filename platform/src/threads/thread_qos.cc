#include "threads/thread_qos.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace quillon {

void set_thread_qos(ThreadQos qos) {
  if (qos != ThreadQos::Utility) return;
  // On Linux PRIO_PROCESS with a thread id addresses that one thread.
  const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
  errno = 0;
  const int current = ::getpriority(PRIO_PROCESS, tid);
  if (current == -1 && errno != 0) return;
  (void)::setpriority(PRIO_PROCESS, tid, std::min(current + kUtilityNiceStep, 19));
}

}  // namespace quillon
