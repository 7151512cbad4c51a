/*
 * Checks the named mutex that guards the application state, then the state itself. The mutex tests
 * cover release, poisoning by a holder that fails, and the difference between `lock`, which stops
 * the program on a poisoned mutex, and `try_lock`, which reports a refusal. The state tests cover
 * the lock names, the start time and the permitted lock pairs.
 */
#include "state/app_state.h"

#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <stdexcept>
#include <string_view>

#include "platform_testing/test_support.h"

namespace quillon {
namespace {

using test::run_in_child;
using test::TempDir;

Store open_temp_store(const TempDir& dir) {
  Result<Store> store = Store::open_at((dir.path() / "q.sqlite").string());
  if (!store.ok()) ADD_FAILURE() << store.error();
  return std::move(store).value();
}

TEST(NamedMutexTest, GuardGivesValueAndReleases) {
  NamedMutex<int> m("count lock", 4);
  { *m.lock() += 1; }
  EXPECT_EQ(*m.lock(), 5);
  EXPECT_EQ(m.name(), "count lock");
  EXPECT_FALSE(m.is_poisoned());
}

// The exception is already caught when the guard is taken, so the guard's release is a normal one,
// not a failure of its holder.
TEST(NamedMutexTest, TakenInsideCatchHandlerIsNotPoisoned) {
  NamedMutex<int> m("count lock", 0);
  try {
    throw std::runtime_error("x");
  } catch (...) {
    *m.lock() = 1;
  }
  EXPECT_FALSE(m.is_poisoned());
  EXPECT_EQ(*m.lock(), 1);
}

TEST(NamedMutexTest, FailedHolderPoisonsAndNextTakerStopsWithLockText) {
  // Stopping ends the whole process, so it happens in a child. Exit status 3 means the throw did
  // not poison the mutex, and 4 means the second `lock` returned when it should have stopped.
  const auto child = run_in_child([] {
    NamedMutex<int> m("store lock", 0);
    try {
      auto guard = m.lock();
      throw std::runtime_error("boom");
    } catch (const std::runtime_error&) {
    }
    if (!m.is_poisoned()) ::_exit(3);
    auto again = m.lock();
    ::_exit(4);
  });
  EXPECT_TRUE(child.exited_with(kPanicExitStatus));
  EXPECT_NE(child.stderr_text.find("store lock"), std::string::npos) << child.stderr_text;
}

TEST(NamedMutexTest, TryLockRefusesBusyAndPoisonedWithoutStopping) {
  NamedMutex<int> m("decoder state lock", 0);
  {
    // This guard lives to the end of the block, which makes the attempt below find the mutex busy;
    // the next block then succeeds because it is free again.
    auto held = m.lock();
    const auto attempt = m.try_lock();
    EXPECT_FALSE(attempt);
    EXPECT_EQ(attempt.refusal, LockRefusal::Busy);
  }
  {
    auto attempt = m.try_lock();
    ASSERT_TRUE(attempt);
    **attempt.guard = 3;
  }
  try {
    auto guard = m.lock();
    throw std::runtime_error("boom");
  } catch (const std::runtime_error&) {
  }
  const auto after_failure = m.try_lock();
  EXPECT_FALSE(after_failure);
  EXPECT_EQ(after_failure.refusal, LockRefusal::Poisoned);
}

TEST(AppStateTest, LockNamesAreUnique) {
  // A set drops duplicates, so two equal names would make it smaller than the array.
  const std::set<std::string_view> names(std::begin(kStateLockNames), std::end(kStateLockNames));
  EXPECT_EQ(names.size(), std::size(kStateLockNames));
}

TEST(AppStateTest, DefaultStartTimeIsNowAndFixedPairsNest) {
  TempDir dir;
  const std::uint64_t before = unix_seconds_now();
  // The start time is left to its default argument, evaluated at this call, so it must lie between
  // the readings before and after.
  AppState state(Engine(), "s-2", open_temp_store(dir), AppSettings());
  EXPECT_GE(state.last_change->load(), before);
  EXPECT_LE(state.last_change->load(), unix_seconds_now());
  // The three pairs held together, outer first.
  {
    // The session guard stays held while each inner lock is taken and released in its own block,
    // so no two inner locks are ever held together.
    auto session = state.session->lock();
    { auto store = state.store->lock(); EXPECT_NE(store->connection(), nullptr); }
    { auto last = state.last_doc->lock(); }
    { auto id = state.id->lock(); EXPECT_EQ(*id, "s-2"); }
  }
  // A member handed out alone keeps its identity.
  auto boundary = state.boundary;
  *boundary->lock() = 7;
  // `boundary` is a copy of the shared handle, not of the value, so the 7 written through it is
  // read back through `state`.
  EXPECT_EQ(state.boundary->lock()->value_or(0), 7u);
}

}  // namespace
}  // namespace quillon
