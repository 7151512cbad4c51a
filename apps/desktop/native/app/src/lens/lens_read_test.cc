/*
 * Checks both ways a lens selection is read, and what a summon makes of it. The probe tests run
 * against a scripted desktop that serves as clipboard and keyboard at once, so a posted copy key
 * can trigger the write a target program would make. The summon tests put the same reading code
 * behind a pill rig and vary the front application, the override, the setting and the debug text.
 * The last test calls summon_ax_read directly for sizes, blanks and line breaks.
 */
#include "lens/lens_read.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lens/lens_capture.h"
#include "lens/lens_text.h"
#include "pill/pill_summon.h"
#include "app_testing/pill_test_rig.h"
#include "platform_testing/scoped_env.h"
#include "target_testing/scripted_desktop.h"

namespace quillon {
namespace {

using test::ScriptedDesktop;
using Op = ScriptedDesktop::Op;

const target::ClipboardItems kUsersClipboard = {{"text/html", "<b>mine</b>"}, {"UTF8_STRING", "mine"}};

// The user's content is written on construction, before a probe takes its first count, so it is
// not mistaken for a copy.
struct ProbeRig {
  ProbeRig() { desk.foreign_clipboard_write(kUsersClipboard); }
  std::optional<std::string> probe(bool terminal = false) {
    // Pauses are recorded and not slept, which keeps the tests fast and lets them check the number
    // and length of the waits.
    return lens_copy_probe(desk, desk, terminal, [this](std::chrono::milliseconds pause) { sleeps.push_back(pause); },
                           [this](std::string_view line) { log.emplace_back(line); });
  }
  // The target answers the copy with `text` (`writes` times: a second write is somebody else's).
  void copy_answers(std::string text, int writes = 1) {
    // Runs while the key is being posted, so the new count is there by the first poll.
    desk.on(Op::PostCombo, [this, text, writes] {
      for (int i = 0; i < writes; ++i) desk.foreign_clipboard_write({{"UTF8_STRING", text}});
    });
  }
  std::size_t count_reads() const {
    std::size_t reads = 0;
    // The comparison adds 1 for a match and 0 otherwise.
    for (const std::string& call : desk.calls()) reads += call == "change_count";
    return reads;
  }
  ScriptedDesktop desk;
  std::vector<std::chrono::milliseconds> sleeps;
  std::vector<std::string> log;
};

TEST(LensCopyProbe, OneWriteIsReadAndTheUsersClipboardComesBackAtOnce) {
  for (const bool terminal : {false, true}) {
    ProbeRig rig;
    rig.copy_answers("copied\r\nlines");
    // The probe hands the line breaks on as they came; normalising them is left to summon_ax_read.
    EXPECT_EQ(rig.probe(terminal), std::optional<std::string>("copied\r\nlines"));
    EXPECT_EQ(rig.desk.combos(), std::vector<std::string>{terminal ? "ctrl+shift+c" : "ctrl+c"});
    EXPECT_EQ(rig.desk.clipboard_items(), kUsersClipboard);
    // The copy was there on the first poll, so no wait was needed.
    EXPECT_TRUE(rig.sleeps.empty());
    EXPECT_TRUE(rig.log.empty());
  }
}

TEST(LensCopyProbe, AClipboardThatCannotBeReadWholeIsNeverProbed) {
  ProbeRig rig;
  rig.copy_answers("copied");
  // The stall is met by the snapshot ahead of the key press, which is why no combo is recorded.
  rig.desk.clipboard_read_stalls(true);
  EXPECT_EQ(rig.probe(), std::nullopt);
  EXPECT_TRUE(rig.desk.combos().empty()) << "no copy key: the user's clipboard would not come back";
  EXPECT_EQ(rig.desk.clipboard_items(), kUsersClipboard);
  EXPECT_EQ(rig.log, std::vector<std::string>{
                         "lens: copy probe skipped: the clipboard's owner stopped sending before all of it came"});
}

TEST(LensCopyProbe, NoTextWithoutExactlyOneCopy) {
  {
    SCOPED_TRACE("another writer: its content stays");
    ProbeRig rig;
    // Two writes raise the count by 2, so the probe gives up without restoring and the other
    // content remains.
    rig.copy_answers("theirs", 2);
    EXPECT_EQ(rig.probe(), std::nullopt);
    EXPECT_EQ(rig.desk.clipboard_items(), (target::ClipboardItems{{"UTF8_STRING", "theirs"}}));
    EXPECT_TRUE(rig.log.empty());
  }
  {
    SCOPED_TRACE("nothing copied: the count before, 26 polls, 25 waits of 10 ms");
    ProbeRig rig;
    EXPECT_EQ(rig.probe(), std::nullopt);
    // One read for the count before and 26 polls. The comparison ahead of a restore is not
    // reached, since nothing was copied.
    EXPECT_EQ(rig.count_reads(), 27u);
    EXPECT_EQ(rig.sleeps, std::vector<std::chrono::milliseconds>(25, std::chrono::milliseconds(10)));
    EXPECT_EQ(rig.desk.clipboard_items(), kUsersClipboard);
    EXPECT_TRUE(rig.log.empty());
  }
  {
    SCOPED_TRACE("a copy that lands on the last read");
    ProbeRig rig;
    int reads = 0;
    rig.desk.on(Op::ChangeCount, [&] {
      // Read 1 is the count before, so poll 26 is read 27. Testing for equality keeps the later
      // read, made before the restore, from writing again.
      if (++reads == 27) rig.desk.foreign_clipboard_write({{"UTF8_STRING", "late"}});
    });
    // The first read is the probe's `before`; the 26th poll sees the copy.
    EXPECT_EQ(rig.probe(), std::optional<std::string>("late"));
    EXPECT_EQ(rig.desk.clipboard_items(), kUsersClipboard);
  }
  {
    SCOPED_TRACE("an empty copy");
    ProbeRig rig;
    rig.copy_answers("");
    // The empty text turns into none after the restore, so the user's clipboard is back here as
    // well.
    EXPECT_EQ(rig.probe(), std::nullopt);
    EXPECT_EQ(rig.desk.clipboard_items(), kUsersClipboard);
  }
  {
    SCOPED_TRACE("the key cannot be posted");
    ProbeRig rig;
    rig.desk.fail(Op::PostCombo, "XTest unavailable");
    EXPECT_EQ(rig.probe(), std::nullopt);
    EXPECT_EQ(rig.log, std::vector<std::string>{"lens: copy probe failed: XTest unavailable"});
    // Just the count before the key press: a key that was not posted is not polled for.
    EXPECT_EQ(rig.count_reads(), 1u);
    EXPECT_EQ(rig.desk.clipboard_items(), kUsersClipboard);
  }
}

// A lens whose summon read is the real one over the rig's desktop, with a copy probe that answers
// "copied".
class SummonLens final : public LensOperations {
 public:
  explicit SummonLens(test::PillRig& rig) : rig_(rig) {}
  // Answers within the call. The fixed probe text "copied" differs from the field's "picked", so
  // the pending text shows which source was used.
  void read_at_summon(const SummonReadRequest& request, SummonReadSender reply) override {
    (void)reply.send(summon_ax_read(request, rig_.targets, [] { return std::optional<std::string>("copied"); },
                                    rig_.env.log));
  }
  void capture_selection(const Application& app) override { lens_capture_selection(app, rig_.env); }
  std::string restore_original_words(const LensRead&, const std::vector<std::string>&) override { return ""; }
  void lens_write(const Application&, LensWriteJob) override {}

 private:
  test::PillRig& rig_;
};

// Each case summons a fresh pill and compares the selection left pending with the flags passed to
// the field read. The selection is asked for in the "ax" cases alone; the caret is asked for in
// all of them.
TEST(LensSummon, StrategyFollowsTheFrontAppTheOverrideAndTheDebugText) {
  const FrontApp editor{"Editor", 4242, "org.example.Editor"};
  struct Case {
    const char* name;
    std::optional<FrontApp> front;
    std::optional<std::string> read_override;
    bool lens_enabled;
    std::optional<std::string> debug_text;
    std::optional<LensRead> pending;
    // The expected call, with the selection flag first and the caret flag second.
    const char* field_read;
  };
  const Case cases[] = {
      {"ax by default", editor, std::nullopt, true, std::nullopt, LensRead{"picked", "ax"}, "read_field_pin 1 1"},
      {"copy", editor, "copy", true, std::nullopt, LensRead{"copied", "copy"}, "read_field_pin 0 1"},
      {"Copy is not copy", editor, "Copy", true, std::nullopt, LensRead{"picked", "ax"}, "read_field_pin 1 1"},
      {"off", editor, "off", true, std::nullopt, std::nullopt, "read_field_pin 0 1"},
      {"own class", FrontApp{"Quillon", 4242, "com.quillon.app"}, std::nullopt, true, std::nullopt, std::nullopt,
       "read_field_pin 0 1"},
      {"own process", FrontApp{"Quillon", static_cast<std::int32_t>(getpid()), "quillon"}, std::nullopt, true,
       std::nullopt, std::nullopt, "read_field_pin 0 1"},
      {"no front app", std::nullopt, std::nullopt, true, std::nullopt, LensRead{"picked", "ax"}, "read_field_pin 1 1"},
      {"lens off", editor, std::nullopt, false, std::nullopt, std::nullopt, "read_field_pin 0 1"},
      {"debug text", editor, "copy", true, "in\rjected", LensRead{"in\njected", "debug"}, "read_field_pin 0 1"},
      {"empty debug text", editor, std::nullopt, true, "", LensRead{"picked", "ax"}, "read_field_pin 1 1"},
      {"debug text, lens off", editor, std::nullopt, false, "injected", std::nullopt, "read_field_pin 0 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set before the summon and kept to the end of the round, so that the variable is in place
    // whenever the summon reads it.
    test::ScopedEnv debug("QUILLON_DEBUG_LENS", c.debug_text);
    test::PillRig rig;
    SummonLens lens(rig);
    rig.env.lens = &lens;
    rig.targets.set_front_app(c.front);
    rig.targets.set_field(FieldRead{.pin = FieldPin{"field", "frame"}, .selected_text = "picked"});
    {
      auto settings = rig.state().settings->lock();
      settings->lens_enabled = c.lens_enabled;
      // Keyed by the editor's class, the front application in each case that has an override.
      if (c.read_override) settings->lens_read_overrides[editor.bundle_id] = *c.read_override;
    }
    pill_summon(*rig.app, rig.env, 1, PressSource::Shortcut);
    // Waits for the log line, since the pending selection may arrive after pill_summon has
    // returned.
    ASSERT_TRUE(test::PillRig::eventually([&] { return rig.logged("pill_summoned"); }));
    EXPECT_EQ(rig.pill().pending_lens, c.pending);
    const std::vector<std::string> calls = rig.targets.calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), c.field_read), calls.end());
    // "in\rjected" has 2 + 1 + 6 = 9 characters. The line reports the text as injected, before its
    // line break is normalised.
    EXPECT_EQ(rig.logged("DEBUG: lens selection injected (9 chars)"), c.pending && c.pending->strategy == "debug");
  }
}

TEST(LensSummon, SizeAndShapeChecks) {
  test::PillRig rig;
  const auto read = [&](std::string selected) {
    rig.targets.set_field(FieldRead{.pin = FieldPin{"field", std::nullopt}, .selected_text = std::move(selected)});
    return summon_ax_read(SummonReadRequest{.read_selection = true, .lens_applies = true}, rig.targets,
                          [] { return std::nullopt; }, rig.env.log);
  };
  std::string limit;
  // Each of these characters takes two bytes in UTF-8, so 24000 of them make 48000 bytes; a limit
  // counted in bytes would refuse the text.
  for (std::size_t i = 0; i < kLensMaxChars; ++i) limit += "\u00E9";
  const SummonRead at_limit = read(limit);
  ASSERT_TRUE(at_limit.selection.has_value());
  EXPECT_EQ(at_limit.selection->text.size(), limit.size());
  EXPECT_FALSE(at_limit.selection_too_large);

  // A single further character gives 24001, the first size that is refused, and sets the flag in
  // place of a selection.
  const SummonRead over = read(limit + "e");
  EXPECT_FALSE(over.selection.has_value());
  EXPECT_TRUE(over.selection_too_large);
  EXPECT_TRUE(rig.logged("lens_too_large: 24001 chars"));

  // The second text holds a no-break space and a line separator, so blank covers more than ASCII
  // white space. Neither text counts as too large.
  for (const std::string blank : {" \r\n\t", "\u00A0\u2028"}) {
    const SummonRead empty = read(blank);
    EXPECT_FALSE(empty.selection.has_value());
    EXPECT_FALSE(empty.selection_too_large);
  }
  const SummonRead spaced = read("  a\r\rb ");
  // Each lone carriage return becomes its own line feed, which keeps the empty line between them,
  // and the outer spaces stay.
  EXPECT_EQ(spaced.selection, (LensRead{"  a\n\nb ", "ax"}));
  EXPECT_EQ(spaced.pin, (FieldPin{"field", std::nullopt}));
}

}  // namespace
}  // namespace quillon
