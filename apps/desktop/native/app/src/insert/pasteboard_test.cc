/*
 * Runs pastes against a scripted desktop whose time moves in 50 ms ticks, and checks what the
 * clipboard holds before, at and after the restore. A paste puts its text on the clipboard and
 * leaves a restorer behind, which gives the earlier content back 300 ms after the last paste
 * unless another program has written since. The cases cover that deadline, refused pastes, foreign
 * writes, closing early, a failing restore and pastes from several threads. Most go through
 * `paste` and then tick the rig, so log lines left by the paste must be taken before the
 * restorer's own lines are compared.
 */
#include "insert/pasteboard.h"

#include <gtest/gtest.h>

#include "app_testing/insert_test_rig.h"

namespace quillon {
namespace {

using test::InsertRig;
using test::kField;
using Op = test::ScriptedDesktop::Op;
using std::chrono::milliseconds;

// Two types, with the plain text second, so that a restore which kept just the text or changed the
// order would not compare equal.
const target::ClipboardItems kUserCopy = {{"text/html", "<b>mine</b>"}, {"UTF8_STRING", "mine"}};

RenderedText plain_rendered(std::string text) { return RenderedText{std::move(text), std::nullopt, std::nullopt}; }

// Passes the rig's own pin; the moved-focus case below calls the insertion directly because it
// needs to pass none.
InsertResult paste(InsertRig& rig, const std::string& text) {
  return rig.insertion.insert_into_target(plain_rendered(text), {{"Gedit", "paste"}}, rig.editor, rig.pin, nullptr);
}

// Ticks until the restorer is gone; the number of 50 ms ticks it took.
int ticks_until_done(InsertRig& rig) {
  // The first tick comes before the first look at the restorer, and a tick that fails is not
  // counted. After one paste the result is 6, since 300 / 50 = 6.
  int ticks = 0;
  do {
    // Without this exit a rig that no longer ticks would leave the loop spinning while the
    // restorer is still alive.
    if (!rig.tick()) break;
    ++ticks;
  } while (rig.restorer.restorer_alive());
  return ticks;
}

std::string plain_on_clipboard(const test::ScriptedDesktop& desk) {
  for (const auto& item : desk.clipboard_items()) {
    // The first plain item wins; the "(none)" below keeps a missing type apart from an empty text.
    if (item.type == "UTF8_STRING") return item.bytes;
  }
  return "(none)";
}

TEST(PasteboardRestore, OnePasteGivesTheUsersClipboardBackAtTheDeadline) {
  InsertRig rig;
  rig.desk.foreign_clipboard_write(kUserCopy);
  // One type without an answer does not stop the paste or the restore, unlike the stalled read
  // further down, which refuses the paste.
  rig.desk.clipboard_type_unanswered("text/x-slow");
  ASSERT_TRUE(std::holds_alternative<InsertCommitted>(paste(rig, "hello")));
  EXPECT_EQ(rig.desk.text_of(kField), "hello");
  EXPECT_EQ(plain_on_clipboard(rig.desk), "hello");
  (void)rig.log.take();

  // Ticks 1 to 5 stand for 50 to 250 ms, all short of the deadline; the sixth reaches it.
  for (int tick = 1; tick < 6; ++tick) {
    ASSERT_TRUE(rig.tick());
    EXPECT_EQ(plain_on_clipboard(rig.desk), "hello") << "still ours after " << tick * 50 << " ms";
  }
  ASSERT_TRUE(rig.tick());  // 300 ms
  EXPECT_EQ(rig.desk.clipboard_items(), kUserCopy) << "the same types in the same order, no marker";
  EXPECT_EQ(rig.log.take(), std::vector<std::string>{"pasteboard: user clipboard restored"});
  EXPECT_FALSE(rig.restorer.restorer_alive());
}

TEST(PasteboardRestore, Scenarios) {
  struct Case {
    const char* name;
    std::function<void(InsertRig&)> run;  // the pastes and writes, with ticks between them
    target::ClipboardItems before;
    target::ClipboardItems after;
    std::string line;
    // Shows where the deadline lies: a case that used up two ticks after its single paste has 6 -
    // 2 = 4 left.
    int ticks_left;  // 50 ms ticks after `run` until the restorer is done
  };
  const target::ClipboardItems foreign = {{"UTF8_STRING", "copied later"}};
  const Case cases[] = {
      {"two pastes 100 ms apart: the clipboard from before the first",
       [](InsertRig& r) {
         ASSERT_TRUE(std::holds_alternative<InsertCommitted>(paste(r, "one")));
         ASSERT_TRUE(r.tick());
         ASSERT_TRUE(r.tick());
         ASSERT_TRUE(std::holds_alternative<InsertCommitted>(paste(r, "two")));
         // The second paste at 100 ms moves the deadline to 400 ms. These five ticks end at 350
         // ms, past the first deadline of 300 ms, which leaves one tick for the restore.
         for (int i = 0; i < 5; ++i) {
           ASSERT_TRUE(r.tick());
           EXPECT_EQ(plain_on_clipboard(r.desk), "two") << "the first deadline was moved on";
         }
       },
       kUserCopy, kUserCopy, "pasteboard: user clipboard restored", 1},
      {"a foreign write 100 ms after the paste wins",
       [&](InsertRig& r) {
         ASSERT_TRUE(std::holds_alternative<InsertCommitted>(paste(r, "one")));
         ASSERT_TRUE(r.tick());
         ASSERT_TRUE(r.tick());
         // The write lands at 100 ms, yet the restorer lives on to its deadline at 300 ms, hence
         // four more ticks.
         r.desk.foreign_clipboard_write(foreign);
       },
       kUserCopy, foreign, "pasteboard: restore cancelled (third-party write)", 4},
      {"an empty clipboard is emptied again",
       [](InsertRig& r) { ASSERT_TRUE(std::holds_alternative<InsertCommitted>(paste(r, "one"))); }, {}, {},
       "pasteboard: user clipboard restored", 6},
      {"a refused paste still gives the clipboard back",
       [](InsertRig& r) {
         // The key press fails after the text went onto the clipboard, so the user's content still
         // has to come back, on the usual six ticks.
         r.desk.fail(Op::PostCombo, "keyboard event");
         EXPECT_EQ(std::get<InsertFailed>(paste(r, "one")).error, "keyboard event");
       },
       kUserCopy, kUserCopy, "pasteboard: user clipboard restored", 6},
      {"a paste stopped by a moved focus still gives it back",
       [](InsertRig& r) {
         // Moves the focus during the clipboard write, which places the change between taking the
         // clipboard and pressing the paste key.
         r.desk.on(Op::ClipboardWrite, [&r] { r.desk.set_front(200); });
         // With no pin passed, a field pin cannot be what refuses this paste.
         const InsertResult result =
             r.insertion.insert_into_target(plain_rendered("one"), {{"Gedit", "paste"}}, r.editor, std::nullopt, nullptr);
         EXPECT_EQ(std::get<InsertFailed>(result).error,
                   "focus moved to XTerm \u2014 nothing inserted (your words are kept here)");
         // The restore writes the clipboard as well and would run the hook again.
         r.desk.on(Op::ClipboardWrite, [] {});
       },
       kUserCopy, kUserCopy, "pasteboard: user clipboard restored", 6},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InsertRig rig;
    // An empty `before` means no write at all, so the paste meets a clipboard that nobody has
    // filled.
    if (!c.before.empty()) rig.desk.foreign_clipboard_write(c.before);
    c.run(rig);
    EXPECT_EQ(ticks_until_done(rig), c.ticks_left) << "300 ms after the last paste";
    EXPECT_EQ(rig.desk.clipboard_items(), c.after);
    const std::vector<std::string> log = rig.log.take();
    // Calling back() on an empty vector is undefined, so the test has to stop here first. Just the
    // last line is compared because the paste may log lines of its own.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back(), c.line);
    // Holds for the two-paste case too: the second paste extends the running restorer and does not
    // start another.
    EXPECT_EQ(rig.restorer.restorers_started(), 1u);
  }
}

// The program closes its desktop (the restorer goes) 100 ms after a paste, before the deadline.
TEST(PasteboardRestore, ARestorePendingAtCloseIsCarriedOutAtOnce) {
  struct Case {
    const char* name;
    bool paste;
    std::optional<target::ClipboardItems> foreign_write;  // after the paste, before the close
    target::ClipboardItems after;
    std::vector<std::string> lines;
  };
  const target::ClipboardItems foreign = {{"UTF8_STRING", "copied later"}};
  const Case cases[] = {
      {"the user's clipboard comes back", true, std::nullopt, kUserCopy, {"pasteboard: user clipboard restored"}},
      {"a foreign write since still wins", true, foreign, foreign,
       {"pasteboard: restore cancelled (third-party write)"}},
      {"nothing pending touches nothing", false, std::nullopt, kUserCopy, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InsertRig rig;
    rig.desk.foreign_clipboard_write(kUserCopy);
    {
      // A restorer of its own, apart from the rig's, so that the end of this block destroys it.
      // The insertion that uses it is declared later and therefore destroyed first.
      PasteboardRestorer restorer{rig.desk, [&rig] { return rig.clock.now(); }, rig.ticker.wait(), rig.log.sink()};
      DesktopInsertion insertion{rig.desk.desktop(), restorer, rig.memo, [&rig] { return rig.clock.now(); },
                                 rig.log.sink()};
      if (c.paste) {
        const InsertResult result =
            insertion.insert_into_target(plain_rendered("one"), {{"Gedit", "paste"}}, rig.editor, rig.pin, nullptr);
        ASSERT_TRUE(std::holds_alternative<InsertCommitted>(result));
        // Two ticks make 100 ms, well before the deadline, so the restore is still pending when
        // the block ends.
        for (int i = 0; i < 2; ++i) ASSERT_TRUE(rig.ticker.tick([&] { return !restorer.restorer_alive(); }));
        EXPECT_EQ(plain_on_clipboard(rig.desk), "one");
      }
      if (c.foreign_write) rig.desk.foreign_clipboard_write(*c.foreign_write);
      (void)rig.log.take();
    }
    // No tick comes after the block, so the restore must be complete by the time the restorer's
    // destructor returns.
    EXPECT_EQ(rig.desk.clipboard_items(), c.after);
    // Earlier lines were taken inside the block; what remains was logged while closing.
    EXPECT_EQ(rig.log.take(), c.lines);
  }
}

TEST(PasteboardRestore, AClipboardThatCannotBeReadWholeIsNeverTaken) {
  InsertRig rig;
  rig.desk.foreign_clipboard_write(kUserCopy);
  rig.desk.clipboard_read_stalls(true);
  const InsertResult result = paste(rig, "hello");
  ASSERT_TRUE(std::holds_alternative<InsertFailed>(result));
  EXPECT_EQ(std::get<InsertFailed>(result).error,
            "clipboard unavailable: your clipboard could not be kept (the clipboard's owner stopped sending before "
            "all of it came)");
  EXPECT_EQ(rig.desk.clipboard_items(), kUserCopy) << "the user's clipboard stays as it was";
  EXPECT_TRUE(rig.desk.combos().empty()) << "nothing was pasted";
  // Gives a restorer started by mistake the time to act and log before the lines are searched.
  ticks_until_done(rig);
  for (const std::string& line : rig.log.take()) EXPECT_EQ(line.find("pasteboard:"), std::string::npos) << line;
}

TEST(PasteboardRestore, ARestoreThatFailsIsNeverLoggedAsDone) {
  InsertRig rig;
  rig.desk.foreign_clipboard_write(kUserCopy);
  ASSERT_TRUE(std::holds_alternative<InsertCommitted>(paste(rig, "hello")));
  (void)rig.log.take();
  // Set after the paste, because the paste writes the clipboard too and would otherwise be the one
  // to fail.
  rig.desk.fail(Op::ClipboardWrite, "the clipboard did not answer in time");
  ticks_until_done(rig);
  EXPECT_EQ(rig.log.take(), std::vector<std::string>{
                                "pasteboard: user clipboard not restored (the clipboard did not answer in time)"});
}

TEST(PasteboardRestore, OneRestorerAtMostOverTwentyPastes) {
  InsertRig rig;
  rig.desk.foreign_clipboard_write(kUserCopy);
  // Each paste comes 50 ms after the one before, so the deadline keeps moving and is not reached
  // inside the loop. Getting kUserCopy back at the end shows that the pastes did not save each
  // other's text as the user's.
  for (int i = 0; i < 20; ++i) {
    ASSERT_TRUE(std::holds_alternative<InsertCommitted>(paste(rig, "paste " + std::to_string(i))));
    ASSERT_TRUE(rig.tick());
  }
  EXPECT_EQ(plain_on_clipboard(rig.desk), "paste 19");
  ticks_until_done(rig);
  EXPECT_EQ(rig.desk.clipboard_items(), kUserCopy);
  EXPECT_EQ(rig.restorer.restorers_started(), 1u);
  EXPECT_EQ(rig.restorer.most_alive(), 1);
  EXPECT_EQ(rig.log.take().back(), "pasteboard: user clipboard restored");
}

TEST(PasteboardRestore, ConcurrentPastesNeverInterleaveAndLeaveOneRestorer) {
  InsertRig rig;
  rig.desk.foreign_clipboard_write(kUserCopy);
  std::vector<std::jthread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&rig, t] {
      for (int i = 0; i < 5; ++i) (void)paste(rig, std::to_string(t) + ":" + std::to_string(i));
    });
  }
  // Destroying a jthread joins it, so all pastes have ended before the ticks begin.
  threads.clear();
  ticks_until_done(rig);
  EXPECT_EQ(rig.desk.clipboard_items(), kUserCopy);
  EXPECT_EQ(rig.restorer.most_alive(), 1);
  // 4 threads with 5 pastes each: 20 paste keys, none lost or doubled.
  EXPECT_EQ(rig.desk.combos().size(), 20u);
}

}  // namespace
}  // namespace quillon
