/*
 * Checks the named mutex and the start values of the application state built on it. The mutex
 * tests cover normal release, use inside a catch handler and poisoning by a holder that fails. The
 * state tests read each start value through its lock, then hold the session lock while taking
 * others, the nesting the program relies on.
 */
#include "state/app_state.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "testing/test_support.h"

namespace quillon {
namespace {

using testing::run_in_child;
using testing::TempDir;

// The database file lies inside `dir`, so the caller declares its TempDir before the state that
// holds the store and the directory is removed last.
Store open_temp_store(const TempDir& dir) {
  Result<Store> store = Store::open_at((dir.path() / "q.sqlite").string());
  if (!store.ok()) ADD_FAILURE() << store.error();
  return std::move(store).value();
}

TEST(NamedMutexTest, GuardGivesValueAndReleases) {
  // 4 plus 1 gives 5, and the second lock returns only because the first guard was released at the
  // end of its block.
  NamedMutex<int> m("count lock", 4);
  { *m.lock() += 1; }
  EXPECT_EQ(*m.lock(), 5);
  EXPECT_EQ(m.name(), "count lock");
  EXPECT_FALSE(m.is_poisoned());
}

// Inside a handler an exception is current but no longer unwinding the stack, so a guard that ends
// there normally must not count as a failed holder.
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
  // A child process is needed because the lock text comes with the end of the program. Status 3
  // means the mutex was not poisoned, 4 that the second lock was granted; only the panic status
  // passes.
  const auto child = run_in_child([] {
    NamedMutex<int> m("store lock", 0);
    try {
      // This guard is destroyed by the unwinding of the throw below, which is what poisons the
      // mutex.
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

TEST(AppStateTest, StartValuesAndLockNames) {
  TempDir dir;
  AppState state(Engine(), "s-1", open_temp_store(dir), AppSettings(), 1234);
  EXPECT_EQ(*state.id->lock(), "s-1");
  EXPECT_EQ(*state.settings->lock(), AppSettings());
  EXPECT_FALSE(state.backend.lock()->has_value());
  EXPECT_FALSE(state.decoder.lock()->has_value());
  EXPECT_FALSE(state.partial.lock()->has_value());
  EXPECT_FALSE(state.persist_tx.lock()->has_value());
  EXPECT_FALSE(state.boundary->lock()->has_value());
  EXPECT_FALSE(state.listening->load());
  EXPECT_FALSE(state.pill_listening->load());
  EXPECT_TRUE(state.main_window_shown->load());
  EXPECT_EQ(state.last_change->load(), 1234u);
  {
    auto setup = state.setup->lock();
    EXPECT_EQ(setup->phase, "idle");
    EXPECT_EQ(setup->tier, "dictation");
    EXPECT_EQ(setup->pct, -1);
    EXPECT_EQ(setup->detail, "");
  }
  EXPECT_TRUE(state.pill->lock()->idle);
  EXPECT_FALSE(state.docard->lock()->card_open);
  {
    auto last = state.last_doc->lock();
    EXPECT_EQ(last->session_id, "");
    EXPECT_TRUE(last->pieces.empty());
    EXPECT_EQ(last->raw_len, 0u);
  }
  EXPECT_EQ(*state.cap->lock(), "");
  EXPECT_EQ(*state.commit->lock(), "");
  EXPECT_FALSE(state.account->lock()->signed_in);
  EXPECT_TRUE(state.regions->lock()->regions.empty());
  EXPECT_FALSE(state.regions->lock()->active.has_value());

  EXPECT_EQ(state.session->name(), "session lock");
  EXPECT_EQ(state.store->name(), "store lock");
  EXPECT_EQ(state.last_doc->name(), "last_doc lock");
  EXPECT_EQ(state.persist_tx.name(), "persist tx lock");
  EXPECT_EQ(state.decoder.name(), "decoder lock");
}

TEST(AppStateTest, DefaultStartTimeIsNowAndFixedPairsNest) {
  TempDir dir;
  const std::uint64_t before = unix_seconds_now();
  AppState state(Engine(), "s-2", open_temp_store(dir), AppSettings());
  // No start time was passed, so the value must lie between the two clock readings, ends included,
  // as all three may fall in the same second.
  EXPECT_GE(state.last_change->load(), before);
  EXPECT_LE(state.last_change->load(), unix_seconds_now());
  // The three pairs held together, outer first.
  {
    // Held to the end of the block, while each inner lock is released before the next one is
    // taken.
    auto session = state.session->lock();
    { auto store = state.store->lock(); EXPECT_NE(store->connection(), nullptr); }
    { auto last = state.last_doc->lock(); }
    { auto id = state.id->lock(); EXPECT_EQ(*id, "s-2"); }
  }
  // A member handed out alone keeps its identity.
  auto boundary = state.boundary;
  *boundary->lock() = 7;
  // The 7 was written through the copied pointer and is read back through the state.
  EXPECT_EQ(state.boundary->lock()->value_or(0), 7u);
}

}  // namespace
}  // namespace quillon
