// ThreadSanitizer, with the project's suppressions, reports a race between a worker thread and one of
// our callbacks that a GLib main loop dispatches: the suppressions of the desktop libraries must never
// hide a report that has our code on its stack. Only the ThreadSanitizer build has anything to check.
#include <glib.h>
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform_testing/scoped_env.h"

namespace quillon::platform {
namespace {

#if defined(__SANITIZE_THREAD__)

constexpr int kReportedExit = 66;

// What the worker hands to the loop thread and then, wrongly, keeps writing.
struct Handed {
  GMainLoop* loop = nullptr;
  int value = 0;
};

int read_on_loop(void* data) {
  auto* handed = static_cast<Handed*>(data);
  volatile int seen = handed->value;
  (void)seen;
  g_main_loop_quit(handed->loop);
  return G_SOURCE_REMOVE;
}

// The worker writes `value` after posting the callback that reads it. Nothing of ours orders the two,
// whichever runs first, so the report does not depend on timing.
void race_with_an_idle_callback() {
  Handed handed;
  handed.loop = g_main_loop_new(nullptr, FALSE);
  std::thread worker([&handed] {
    g_idle_add(&read_on_loop, &handed);
    handed.value = 1;
  });
  g_main_loop_run(handed.loop);
  worker.join();
  g_main_loop_unref(handed.loop);
  std::exit(0);
}

TEST(GlibDispatchedRace, IsReportedUnderTheProjectSuppressions) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The child process reads these options when it starts.
  test::ScopedEnv options("TSAN_OPTIONS", "halt_on_error=1:exitcode=" + std::to_string(kReportedExit) +
                                              ":suppressions=" QUILLON_TSAN_SUPPRESSIONS);
  EXPECT_EXIT(race_with_an_idle_callback(), ::testing::ExitedWithCode(kReportedExit),
              "WARNING: ThreadSanitizer: data race.*read_on_loop");
}

#endif

}  // namespace
}  // namespace quillon::platform
