/*
 * Checks how presses and releases of single modifier keys become dictation and ptt events. The
 * fixture arms a pair of key names, plays injected key events and collects what was sent, logged
 * or reported as an error. Reading `sent()` also empties it, so a check there covers only the
 * events since the previous one. The tests go from event translation to arming, its failures and
 * shutdown, then to the key test, whose progress is packed into a single probe word.
 */
#include "hotkeys/modkey_tap.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "keytap_testing/injected_key_tap.h"
#include "app_testing/modkey_tap_fixture.h"

namespace quillon {
namespace {

using enum ModkeyEvent;
using std::chrono::milliseconds;
using Lines = std::vector<std::string>;

using test::kAltR;
using test::kLetterC;
using test::kShiftL;
using test::kSuperR;
using test::ModkeyTapFixture;

TEST(ModkeyTap, KeysBecomeModkeyEvents) {
  struct Case {
    const char* name;
    const char* dictation;
    const char* ptt;
    // True is a press, false a release, played in this order.
    std::vector<std::pair<bool, std::uint32_t>> keys;
    std::vector<ModkeyEvent> expected;
    // The dictation code sits in the low byte and the ptt code in the next: 61 * 256 + 54 = 15670
    // means both are armed. A ptt key equal to the dictation key leaves its byte at zero.
    std::uint64_t armed_codes;
  };
  // `Chorded` appears only while dictation is held: a letter reports it on its press alone,
  // another modifier on press and release alike. A ptt press during dictation gives `Chorded`
  // before `PttDown`, and a letter during ptt alone gives nothing.
  const std::vector<Case> cases = {
      {"super then c", "right_cmd", "off", {{true, kSuperR}, {true, kLetterC}, {false, kLetterC}, {false, kSuperR}},
       {DictationDown, Chorded, DictationUp}, 54},
      {"super then left shift", "right_cmd", "off",
       {{true, kSuperR}, {true, kShiftL}, {false, kShiftL}, {false, kSuperR}},
       {DictationDown, Chorded, Chorded, DictationUp}, 54},
      {"ptt while dictation held", "right_cmd", "right_opt",
       {{true, kSuperR}, {true, kAltR}, {false, kAltR}, {false, kSuperR}},
       {DictationDown, Chorded, PttDown, PttUp, DictationUp}, 61 * 256 + 54},
      {"ptt alone", "off", "right_opt", {{true, kAltR}, {true, kLetterC}, {false, kAltR}}, {PttDown, PttUp},
       61 * 256},
      {"ptt same as dictation", "right_cmd", "right_cmd", {{true, kSuperR}, {false, kSuperR}},
       {DictationDown, DictationUp}, 54},
      {"fn arms nothing, the other key still arms", "fn", "right_opt", {{true, kAltR}, {false, kAltR}},
       {PttDown, PttUp}, 61 * 256},
      {"right alt untapped is another modifier", "right_cmd", "off",
       {{true, kAltR}, {true, kSuperR}, {false, kAltR}, {false, kSuperR}}, {DictationDown, Chorded, DictationUp}, 54},
  };
  // A new fixture per case keeps a held key or an armed code from leaking into the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModkeyTapFixture f;
    f.arm(c.dictation, c.ptt);
    // A failure here leaves the whole test, so later cases are not run.
    ASSERT_NE(f.factory().last(), nullptr);
    EXPECT_TRUE(f.tap().tap_enabled());
    EXPECT_EQ(f.tap().armed_codes(), c.armed_codes);
    f.keys(c.keys);
    EXPECT_EQ(f.sent(), c.expected);
    EXPECT_FALSE(f.tap().dictation_held());
  }
}

// Three armings share one fixture, so the log shows in order what each adds. An unavailable
// dictation key does not stop the ptt key from being armed.
TEST(ModkeyTap, ArmingLogsAndErrors) {
  ModkeyTapFixture f;
  f.arm("right_cmd", "right_cmd");
  f.arm("fn", "off", /*force=*/false);
  f.arm("fn", "right_opt", /*force=*/true);
  EXPECT_EQ(f.logs(), (Lines{"binding: dictation_key=right_cmd ptt_key=right_cmd",
                             "modkey: ptt key matches the dictation key — ptt disabled",
                             "modkey: dictation key armed (right_cmd)",
                             "binding: dictation_key=fn ptt_key=off", "modkey: fn unavailable on X11",
                             "binding: dictation_key=fn ptt_key=right_opt", "modkey: fn unavailable on X11",
                             "modkey: dedicated ptt key armed (right_opt)"}));
  // Only the forced arming tells the user; the tap was opened once and is reused.
  EXPECT_EQ(f.errors(), (Lines{std::string(kModkeyFnUnavailableError)}));
  EXPECT_EQ(f.factory().opened(), 1);
}

TEST(ModkeyTap, BothKeysOffDisablesTheTap) {
  ModkeyTapFixture f;
  f.arm("right_cmd", "off");
  f.keys({{true, kSuperR}});
  EXPECT_EQ(f.sent(), (std::vector<ModkeyEvent>{DictationDown}));
  f.arm("off", "off");
  EXPECT_FALSE(f.tap().tap_enabled());
  // Disarming while the key is down clears the held state without a `DictationUp`; the empty
  // `sent()` at the end proves that too.
  EXPECT_FALSE(f.tap().dictation_held());
  EXPECT_EQ(f.tap().armed_codes(), 0u);
  // Events that still come (the system had them queued) reach nothing.
  f.factory().last()->set_enabled(true);
  // The first event releases the press made before disarming, the next two would be a chord if the
  // key were still armed.
  f.keys({{false, kSuperR}, {true, kSuperR}, {true, kLetterC}});
  EXPECT_TRUE(f.sent().empty());
}

// What a Linux user reads when the key watch fails: the cause on X11 and the way around it.
const std::string kTapUnavailableText =
    "The dictation key can't be watched on this desktop (XInput 2 is not available) \u2014 choose another key or "
    "use Alt+Shift+Space.";

TEST(ModkeyTap, TapFailureIsReportedAndRetried) {
  ModkeyTapFixture f;
  f.factory().fail = true;
  f.arm("right_cmd", "off");
  EXPECT_EQ(f.errors(), (Lines{kTapUnavailableText}));
  EXPECT_FALSE(f.tap().tap_exists());
  EXPECT_EQ(f.tap().armed_codes(), 54u);  // kept, so a later arming that gets a tap works at once
  f.factory().fail = false;
  f.arm("right_cmd", "off");
  // The failed attempt counts as well, so 2 shows that the second arming tried again.
  EXPECT_EQ(f.factory().opened(), 2);
  EXPECT_TRUE(f.tap().tap_enabled());
  EXPECT_EQ(f.errors().size(), 1u);
}

TEST(ModkeyTap, ArmingDuringShutdownTellsNobody) {
  ModkeyTapFixture f;
  f.workers().stop_and_join();
  f.arm("right_cmd", "off");
  EXPECT_TRUE(f.errors().empty());
  EXPECT_EQ(f.factory().opened(), 0);
}

// Without permission an unforced arming logs the binding and stops before the codes are stored. A
// forced one stores them and reports the error, yet still opens no tap.
TEST(ModkeyTap, RefreshWithoutPermissionChangesNothing) {
  ModkeyTapFixture f(/*granted=*/false);
  f.arm("right_cmd", "off", /*force=*/false);
  EXPECT_EQ(f.logs(), (Lines{"binding: dictation_key=right_cmd ptt_key=off"}));
  EXPECT_TRUE(f.errors().empty());
  EXPECT_EQ(f.tap().armed_codes(), 0u);
  f.arm("right_cmd", "off", /*force=*/true);
  EXPECT_EQ(f.errors(), (Lines{kTapUnavailableText}));
  EXPECT_EQ(f.tap().armed_codes(), 54u);
  EXPECT_EQ(f.factory().opened(), 0);
}

// The low byte of the probe word is the key code, the next byte the state (1 waiting, 2 pressed),
// and the generation lies above them.
TEST(ModkeyTap, KeyTestCountsThePressAndSendsNothing) {
  ModkeyTapFixture f;
  f.arm("right_cmd", "off", false, /*probe=*/true);
  const std::uint64_t word = f.tap().probe_word();
  EXPECT_EQ(word & 0xFFFF, 1u * 256 + 54);
  EXPECT_TRUE(f.tap().probe_running());
  // A second start while the test runs keeps the first, generation and all.
  f.arm("right_cmd", "off", false, /*probe=*/true);
  EXPECT_EQ(f.tap().probe_word(), word);

  f.keys({{true, kSuperR}});
  EXPECT_EQ(f.tap().probe_presses(), 1u);
  // One step in the state byte: the low 16 bits go from 310 (1 * 256 + 54) to 566 (2 * 256 + 54).
  EXPECT_EQ(f.tap().probe_word(), word - 256 + 2 * 256);  // pressed, same code and generation
  f.keys({{false, kSuperR}});
  // Only the release ends the test; the word stays non-zero until then so that the release is
  // swallowed too.
  EXPECT_EQ(f.tap().probe_word(), 0u);
  EXPECT_TRUE(f.sent().empty());
  // The test is over: the key works again.
  f.keys({{true, kSuperR}, {false, kSuperR}});
  EXPECT_EQ(f.sent(), (std::vector<ModkeyEvent>{DictationDown, DictationUp}));
  EXPECT_EQ(f.tap().probe_presses(), 1u);
}

TEST(ModkeyTap, KeyTestExpiresAfterTenSeconds) {
  ModkeyTapFixture f;
  // With dictation off, the test runs on the ptt key, hence code 61.
  f.arm("off", "right_opt", false, /*probe=*/true);
  EXPECT_EQ(f.tap().probe_word() & 0xFFFF, 1u * 256 + 61);
  f.waits().release();
  // Joining the workers lets the expiry finish before the word is read; without it the checks
  // below would race with the worker.
  f.workers().stop_and_join();
  EXPECT_EQ(f.waits().durations(), (std::vector<milliseconds>{std::chrono::seconds(10)}));
  EXPECT_EQ(f.tap().probe_word(), 0u);
  EXPECT_EQ(f.tap().probe_presses(), 0u);
}

TEST(ModkeyTap, DisabledByTimeoutCancelsTheTestAndEnablesAgain) {
  ModkeyTapFixture f;
  f.arm("right_cmd", "off", false, /*probe=*/true);
  f.keys({{true, kSuperR}});
  test::InjectedKeyTap& tap = *f.factory().last();
  tap.disable_by_timeout();
  EXPECT_TRUE(tap.is_enabled());
  // The shift and mask pick out the state byte. It is non-zero although the test no longer runs,
  // which marks the release still to come.
  EXPECT_EQ((f.tap().probe_word() >> 8) & 0xFF, ModkeyTap::kProbeCancelledPressed);
  EXPECT_FALSE(f.tap().probe_running());
  // The release of the counted press is still swallowed.
  f.keys({{false, kSuperR}});
  EXPECT_EQ(f.tap().probe_word(), 0u);
  EXPECT_TRUE(f.sent().empty());
}

TEST(ModkeyTap, UsesModkey) {
  EXPECT_TRUE(uses_modkey("fn", "off"));
  EXPECT_TRUE(uses_modkey("off", "right_opt"));
  EXPECT_TRUE(uses_modkey("right_cmd", "off"));
  // A chord with an ordinary key in it does not need the tap.
  EXPECT_FALSE(uses_modkey("off", "alt+space"));
}

}  // namespace
}  // namespace quillon
