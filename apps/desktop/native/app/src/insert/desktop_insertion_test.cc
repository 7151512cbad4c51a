#include "insert/desktop_insertion.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "insert/delivery_token.h"
#include "app_testing/insert_test_rig.h"

namespace quillon {
namespace {

using test::AfterWrite;
using test::InsertRig;
using test::kField;
using Op = test::ScriptedDesktop::Op;
using enum InsertStrategy;

RenderedText plain(std::string text) { return RenderedText{std::move(text), std::nullopt, std::nullopt}; }

DeliveryToken token(PostState state) { return std::make_shared<std::atomic<PostState>>(state); }

std::string failure(const InsertResult& result) {
  if (const auto* failed = std::get_if<InsertFailed>(&result)) return failed->error;
  if (std::holds_alternative<InsertCancelled>(result)) return "(cancelled)";
  return "(not a failure)";
}

TEST(InsertStrategies, ChoiceByApplicationLengthOverrideAndMemo) {
  const std::string s200(200, 'a');
  struct Case {
    const char* name;
    std::string app;
    std::uint64_t chars;
    bool line_break;
    StringMap overrides;
    bool memo;
    std::vector<InsertStrategy> expected;
  };
  const Case cases[] = {
      {"terminal, 200 characters", "com.apple.Terminal", 200, false, {}, true, {Keys, Paste}},
      {"terminal, 201 characters, memo yes", "com.apple.Terminal", 201, false, {}, true, {Ax, Paste}},
      {"terminal, 201 characters, memo no", "com.apple.Terminal", 201, false, {}, false, {Paste}},
      {"X11 terminal class", "XTerm", 12, false, {}, true, {Keys, Paste}},
      {"X11 terminal, a line break is never typed", "Gnome-terminal", 12, true, {}, true, {Paste}},
      {"a line break elsewhere may be typed", "Gedit", 12, true, {{"Gedit", "keys"}}, true, {Keys, Paste}},
      {"keys override into a terminal with a line break", "kitty", 12, true, {{"kitty", "keys"}}, true, {Paste}},
      {"an editor, memo yes", "Gedit", 12, false, {}, true, {Ax, Paste}},
      {"an editor, memo no", "Gedit", 12, false, {}, false, {Paste}},
      {"ax override beats the memo", "Gedit", 12, false, {{"Gedit", "ax"}}, false, {Ax, Paste}},
      {"keys override", "Gedit", 500, false, {{"Gedit", "keys"}}, true, {Keys, Paste}},
      {"paste override", "XTerm", 5, false, {{"XTerm", "paste"}}, true, {Paste}},
      {"no_ax, short text in a terminal", "XTerm", 200, false, {{"XTerm", "no_ax"}}, true, {Keys, Paste}},
      {"no_ax, long text in a terminal", "XTerm", 201, false, {{"XTerm", "no_ax"}}, true, {Paste}},
      {"no_ax, short text elsewhere", "Gedit", 3, false, {{"Gedit", "no_ax"}}, true, {Paste}},
      {"an override in another case is none", "Gedit", 3, false, {{"Gedit", "Paste"}}, true, {Ax, Paste}},
      {"overrides match the id exactly", "Gedit", 3, false, {{"gedit", "paste"}}, true, {Ax, Paste}},
      {"no front application", "", 3, false, {}, true, {Ax, Paste}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(choose_insert_strategies(c.app, c.chars, c.line_break, c.overrides, c.memo), c.expected);
  }
}

TEST(InsertStrategies, CharactersAndBlankText) {
  EXPECT_EQ(count_chars("caf\u00e9 \U0001F600"), 6u);
  EXPECT_TRUE(is_blank_text(""));
  EXPECT_TRUE(is_blank_text(" \n\t\u00a0\u2003\u3000"));
  EXPECT_FALSE(is_blank_text(" \u200b "));  // a zero-width space is not white space
  EXPECT_FALSE(is_blank_text(" a "));
}

TEST(InsertEntry, ChecksInOrderWithTheirTextsAndLogLines) {
  struct Case {
    const char* name;
    std::function<void(InsertRig&)> setup;
    std::string text = "hello";
    PostState token_state = PostState::Idle;
    bool target_app = false;
    bool pin = false;
    std::string expected;
    std::vector<std::string> log;
  };
  const std::string kept = " \u2014 nothing inserted (your words are kept here)";
  const Case cases[] = {
      {"cancelled at entry", [](InsertRig& r) { r.desk.set_secure_input(true); }, "", PostState::Cancelled, true, true,
       "(cancelled)", {"insert: cancelled at entry"}},
      {"cancel requested at entry", {}, "hello", PostState::CancelRequested, false, false, "(cancelled)",
       {"insert: cancelled at entry"}},
      {"only white space", [](InsertRig& r) { r.desk.set_secure_input(true); }, " \n \t", PostState::Idle, false, false,
       "nothing to insert", {}},
      {"secure input before the permission", [](InsertRig& r) {
         r.desk.set_secure_input(true);
         r.desk.set_trusted(false);
       }, "hello", PostState::Idle, false, false, "secure field \u2014 dictation disabled here",
       {"insert: secure_field_blocked"}},
      {"a password field", [](InsertRig& r) { r.desk.edit_element(kField, [](auto& e) { e.password = true; }); },
       "hello", PostState::Idle, true, true, "secure field \u2014 dictation disabled here",
       {"insert: secure_field_blocked"}},
      {"no input permission", [](InsertRig& r) {
         r.desk.set_trusted(false);
         r.desk.set_front(std::nullopt);
       }, "hello", PostState::Idle, true, false, std::string(kNeedsInputPermission), {}},
      {"the target application is gone", [](InsertRig& r) { r.desk.set_front(std::nullopt); }, "hello", PostState::Idle,
       true, true, "the target app is gone \u2014 nothing inserted", {"insert: target_moved"}},
      {"another application in front", [](InsertRig& r) { r.desk.set_front(200); }, "hello", PostState::Idle, true,
       true, "focus moved to XTerm" + kept, {"insert: target_moved"}},
      {"an application whose name carries control characters", [](InsertRig& r) {
         r.desk.add_app(target::TargetApp{300, "Evil", "Evil\x1b]0;owned\x07\ndictation: id=1", "t", 33});
         r.desk.set_front(300);
       }, "hello", PostState::Idle, true, true, "focus moved to Evil\\u{1b}]0;owned\\u{7}\\ndictation: id=1" + kept,
       {"insert: target_moved"}},
      {"another field of the window", [](InsertRig& r) {
         r.desk.add_element(test::text_field(target::ElementId{"app.editor", "/other"}, test::kFrame));
         r.desk.focus("app.editor|/other");
       }, "hello", PostState::Idle, true, true, "the field you dictated into changed" + kept,
       {"insert: field_moved (element changed)"}},
      {"another window", [](InsertRig& r) {
         r.desk.add_element(
             test::text_field(target::ElementId{"app.editor", "/dialog/field"}, std::string("app.editor|/dialog")));
         r.desk.focus("app.editor|/dialog/field");
       }, "hello", PostState::Idle, true, true, "a different window took focus" + kept,
       {"insert: field_moved (window changed)"}},
      {"nothing focused", [](InsertRig& r) { r.desk.focus(std::nullopt); }, "hello", PostState::Idle, false, true,
       "the field you dictated into lost focus" + kept, {"insert: field_moved (no focus)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InsertRig rig;
    if (c.setup) c.setup(rig);
    const std::optional<FrontApp> app = c.target_app ? std::optional(rig.editor) : std::nullopt;
    const std::optional<FieldPin> pin = c.pin ? std::optional(rig.pin) : std::nullopt;
    const DeliveryToken shared = token(c.token_state);
    EXPECT_EQ(failure(rig.insertion.insert_into_target(plain(c.text), {}, app, pin, shared)), c.expected);
    EXPECT_EQ(rig.log.take(), c.log);
    EXPECT_EQ(shared->load(), c.token_state) << "a refusal at entry leaves the token alone";
    EXPECT_EQ(rig.desk.text_of(kField), "");
    EXPECT_TRUE(rig.desk.combos().empty());
    EXPECT_TRUE(rig.desk.clipboard_items().empty());
    if (c.token_state != PostState::Idle) {
      EXPECT_TRUE(rig.desk.calls().empty()) << "nothing is read once cancelled";
    }
  }
}

TEST(InsertSuccess, TheLineNamesStrategyRestoreAndValidation) {
  struct Case {
    const char* name;
    StringMap overrides;
    bool target_app, pin;
    InsertStrategy strategy;
    std::string line;
  };
  const std::string head = "insert: insert_strategy_used=";
  const Case cases[] = {
      {"ax into the pinned field", {}, true, true, Ax, "Ax chars=5 latency_ms=0 clipboard_restore=n/a target_validation=exact_ax"},
      {"ax into the application", {}, true, false, Ax, "Ax chars=5 latency_ms=0 clipboard_restore=n/a target_validation=app_at_ax"},
      {"ax with no target", {}, false, false, Ax, "Ax chars=5 latency_ms=0 clipboard_restore=n/a target_validation=none"},
      {"keys into the field", {{"Gedit", "keys"}}, true, true, Keys,
       "Keys chars=5 latency_ms=0 clipboard_restore=n/a target_validation=field_at_keys_start"},
      {"keys into the application", {{"Gedit", "keys"}}, true, false, Keys,
       "Keys chars=5 latency_ms=0 clipboard_restore=n/a target_validation=app_at_keys_start"},
      {"paste into the field", {{"Gedit", "paste"}}, true, true, Paste,
       "Paste chars=5 latency_ms=0 clipboard_restore=scheduled target_validation=field_at_paste_post"},
      {"paste into the application", {{"Gedit", "paste"}}, true, false, Paste,
       "Paste chars=5 latency_ms=0 clipboard_restore=scheduled target_validation=app_at_paste_post"},
      {"paste with no target", {{"Gedit", "paste"}}, false, false, Paste,
       "Paste chars=5 latency_ms=0 clipboard_restore=scheduled target_validation=none"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InsertRig rig;
    const DeliveryToken shared = token(PostState::Idle);
    const InsertResult result = rig.insertion.insert_into_target(
        plain("h\u00e9llo"), c.overrides, c.target_app ? std::optional(rig.editor) : std::nullopt,
        c.pin ? std::optional(rig.pin) : std::nullopt, shared);
    const auto* done = std::get_if<InsertCommitted>(&result);
    ASSERT_NE(done, nullptr) << failure(result);
    EXPECT_EQ(done->strategy, c.strategy);
    EXPECT_EQ(done->chars, 5u);
    EXPECT_EQ(rig.desk.text_of(kField), "h\u00e9llo");
    EXPECT_EQ(rig.log.take(), std::vector<std::string>{head + c.line});
    EXPECT_EQ(shared->load(), PostState::Posted);
  }
}

TEST(InsertSuccess, LatencyIsMeasuredFromTheStartOnTheInjectedClock) {
  InsertRig rig;
  rig.desk.on(Op::WriteText, [&] { rig.clock.advance(std::chrono::milliseconds(42)); });
  const InsertResult result = rig.insertion.insert_into_target(plain("hi"), {}, rig.editor, rig.pin, nullptr);
  ASSERT_TRUE(std::holds_alternative<InsertCommitted>(result));
  EXPECT_EQ(std::get<InsertCommitted>(result).insert_ms, 42u);
}

TEST(InsertEntry, WaitsForTheSendingShortcutToBeLetGo) {
  struct Case {
    const char* name;
    int held_looks;  // how many looks find the shortcut still down
    int sleeps;
    bool gave_up;
  };
  const Case cases[] = {
      {"not held: no wait", 0, 0, false},
      {"let go after three looks", 3, 2, false},
      {"held past the bound: inserts anyway", 1000000, 200, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InsertRig rig;
    int looks = 0, sleeps = 0;
    bool wrote_while_held = false;
    DesktopInsertion insertion{rig.desk.desktop(), rig.restorer, rig.memo, [&] { return rig.clock.now(); },
                               rig.log.sink(),
                               HeldShortcut{[&] { return looks++ < c.held_looks; },
                                            [&](std::chrono::milliseconds pause) {
                                              ++sleeps;
                                              rig.clock.advance(pause);
                                            }}};
    rig.desk.on(Op::WriteText, [&] { wrote_while_held = looks < c.held_looks; });
    const InsertResult result = insertion.insert_into_target(plain("hi"), {}, rig.editor, rig.pin, nullptr);
    ASSERT_TRUE(std::holds_alternative<InsertCommitted>(result)) << failure(result);
    EXPECT_EQ(sleeps, c.sleeps);
    EXPECT_EQ(wrote_while_held, c.gave_up);
    const std::vector<std::string> lines = rig.log.take();
    EXPECT_EQ(lines.front() == "insert: shortcut still held after 1 s \u2014 inserting anyway", c.gave_up);
  }
}

TEST(InsertAx, WriteVerification) {
  struct Case {
    const char* name;
    std::function<void(test::ScriptedElement&)> element;
    std::function<void(test::ScriptedDesktop&)> desk;
    AxWrite::Kind kind;
    std::string message;
  };
  const Case cases[] = {
      {"the caret moves on", {}, {}, AxWrite::Kind::Written, ""},
      {"selection replaced", [](auto& e) {
         e.text = U"hello world";
         e.selection = target::TextRange{6, 11};
       }, {}, AxWrite::Kind::Written, ""},
      {"the caret stays", [](auto& e) { e.after_write = AfterWrite::Stay; }, {}, AxWrite::Kind::NotAdvanced,
       "selection did not advance after AX write"},
      {"unreadable after the write", [](auto& e) { e.after_write = AfterWrite::Unreadable; }, {},
       AxWrite::Kind::NotAdvanced, "selection did not advance after AX write"},
      {"unreadable before and after", [](auto& e) {
         e.selection.reset();
         e.after_write = AfterWrite::Unreadable;
       }, {}, AxWrite::Kind::NotAdvanced, "selection did not advance after AX write"},
      {"unreadable before, readable after", [](auto& e) { e.selection.reset(); }, {}, AxWrite::Kind::Written, ""},
      {"not editable", [](auto& e) { e.editable = false; }, {}, AxWrite::Kind::Failed, std::string(target::kNotEditable)},
      {"the write fails", {}, [](auto& d) { d.fail(Op::WriteText, "the application did not answer"); },
       AxWrite::Kind::Failed, "the application did not answer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InsertRig rig;
    if (c.element) rig.desk.edit_element(kField, c.element);
    if (c.desk) c.desk(rig.desk);
    const auto focused = rig.desk.focused_element();
    const AxWrite write = ax_write_selected_text(rig.desk, focused->id, focused->editable, "new");
    EXPECT_EQ(write.kind, c.kind);
    EXPECT_EQ(write.message, c.message);
  }
}

TEST(InsertAx, AnUnverifiedWriteStopsAndTheApplicationIsPastedFromThenOn) {
  InsertRig rig;
  rig.desk.edit_element(kField, [](auto& e) { e.after_write = AfterWrite::Stay; });
  const DeliveryToken shared = token(PostState::Idle);
  const InsertResult first = rig.insertion.insert_into_target(plain("one"), {}, rig.editor, rig.pin, shared);
  ASSERT_TRUE(std::holds_alternative<InsertUnverified>(first));
  EXPECT_EQ(std::get<InsertUnverified>(first).detail, "selection did not advance after AX write");
  EXPECT_EQ(shared->load(), PostState::Posted) << "the text may be in the field";
  EXPECT_TRUE(rig.desk.combos().empty()) << "no second strategy after an unverified write";
  EXPECT_EQ(rig.log.take(), std::vector<std::string>{
                                "insert: AX write unverified \u2014 no fallback (selection did not advance after AX write)"});
  EXPECT_FALSE(rig.memo.verifies("Gedit"));

  const InsertResult second = rig.insertion.insert_into_target(plain("two"), {}, rig.editor, rig.pin, nullptr);
  ASSERT_TRUE(std::holds_alternative<InsertCommitted>(second));
  EXPECT_EQ(std::get<InsertCommitted>(second).strategy, Paste);
  EXPECT_EQ(rig.desk.combos(), std::vector<std::string>{"ctrl+v"});

  // An explicit ax override brings the write back, and a verified write clears the memo's no.
  rig.desk.edit_element(kField, [](auto& e) { e.after_write = AfterWrite::Advance; });
  const InsertResult third = rig.insertion.insert_into_target(plain("three"), {{"Gedit", "ax"}}, rig.editor, rig.pin, nullptr);
  ASSERT_TRUE(std::holds_alternative<InsertCommitted>(third));
  EXPECT_EQ(std::get<InsertCommitted>(third).strategy, Ax);
  EXPECT_TRUE(rig.memo.verifies("Gedit"));
}

TEST(InsertAx, AFailedWriteFallsThroughToPaste) {
  InsertRig rig;
  rig.desk.edit_element(kField, [](auto& e) { e.editable = false; });
  const InsertResult result = rig.insertion.insert_into_target(plain("hi"), {}, rig.editor, std::nullopt, nullptr);
  ASSERT_TRUE(std::holds_alternative<InsertCommitted>(result)) << failure(result);
  EXPECT_EQ(std::get<InsertCommitted>(result).strategy, Paste);
  const auto log = rig.log.take();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "insert: strategy Ax fell through: " + std::string(target::kNotEditable));
}

TEST(InsertRich, RichTextIsOnlyPastedWhateverTheOverride) {
  InsertRig rig;
  const RenderedText rich{"Title", "{\\rtf1 Title}", "<h1>Title</h1>"};
  const InsertResult result = rig.insertion.insert_into_target(rich, {{"Gedit", "ax"}}, rig.editor, rig.pin, nullptr);
  ASSERT_TRUE(std::holds_alternative<InsertCommitted>(result)) << failure(result);
  EXPECT_EQ(std::get<InsertCommitted>(result).strategy, Paste);
  const target::ClipboardItems expected = {{"org.nspasteboard.TransientType", ""},
                                           {"text/rtf", "{\\rtf1 Title}"},
                                           {"text/html", "<h1>Title</h1>"},
                                           {"UTF8_STRING", "Title"},
                                           {"text/plain;charset=utf-8", "Title"}};
  EXPECT_EQ(rig.desk.clipboard_items(), expected);
}

TEST(InsertKeys, TerminalsTakeShortLinesAsKeysAndLineBreaksAsACtrlShiftPaste) {
  InsertRig rig;
  rig.desk.add_app(target::TargetApp{201, "Gnome-terminal", "Terminal", "bash", 23});
  rig.desk.set_front(201);
  rig.desk.add_element(test::text_field(target::ElementId{"xterm", "/term"}, std::string("xterm|/win")));
  rig.desk.focus("xterm|/term");
  const FrontApp xterm{"Terminal", 201, "Gnome-terminal"};
  const InsertResult typed = rig.insertion.insert_into_target(plain("ls -la"), {}, xterm, std::nullopt, nullptr);
  ASSERT_TRUE(std::holds_alternative<InsertCommitted>(typed)) << failure(typed);
  EXPECT_EQ(std::get<InsertCommitted>(typed).strategy, Keys);
  EXPECT_TRUE(rig.desk.combos().empty());

  const InsertResult pasted = rig.insertion.insert_into_target(plain("echo a\necho b"), {}, xterm, std::nullopt, nullptr);
  ASSERT_TRUE(std::holds_alternative<InsertCommitted>(pasted)) << failure(pasted);
  EXPECT_EQ(std::get<InsertCommitted>(pasted).strategy, Paste);
  EXPECT_EQ(rig.desk.combos(), std::vector<std::string>{"ctrl+shift+v"});
  EXPECT_EQ(rig.desk.typed_chunks(), std::vector<std::string>{"ls -la"}) << "the lines were never typed";
}

TEST(InsertPaste, EachTerminalGetsTheKeyItPastesWithAndMustAskForTheText) {
  const std::string long_text(772, 'w');
  struct Case {
    const char* name;
    std::string app_class;
    bool answered;
    std::string combo;
    bool primary;  // PRIMARY serves the text too
    std::string error;  // empty: inserted
  };
  const std::string took_nothing = "the terminal did not take the paste \u2014 nothing inserted (your words are kept here)";
  const Case cases[] = {
      {"xterm pastes PRIMARY on shift+Insert", "XTerm", true, "shift+Insert", true, ""},
      {"urxvt too", "URxvt", true, "shift+Insert", true, ""},
      {"another terminal: ctrl+shift+v", "kitty", true, "ctrl+shift+v", false, ""},
      {"xterm that never asks: nothing landed", "XTerm", false, "shift+Insert", true, took_nothing},
      {"another terminal that never asks", "Gnome-terminal", false, "ctrl+shift+v", false, took_nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InsertRig rig;
    rig.desk.add_app(target::TargetApp{300, c.app_class, c.app_class, "bash", 33});
    rig.desk.set_front(300);
    rig.desk.focus(std::nullopt);  // a terminal has no accessible text field
    rig.desk.set_paste_keys_answered(c.answered);
    const FrontApp terminal{c.app_class, 300, c.app_class};
    const DeliveryToken shared = token(PostState::Idle);
    const InsertResult result = rig.insertion.insert_into_target(plain(long_text), {}, terminal, std::nullopt, shared);
    EXPECT_EQ(rig.desk.combos(), std::vector<std::string>{c.combo});
    EXPECT_EQ(rig.desk.typed_chunks(), std::vector<std::string>{}) << "a long text is never typed";
    const target::ClipboardItems primary = rig.desk.primary_items();
    EXPECT_EQ(!primary.empty() && primary.back().bytes == long_text, c.primary);
    if (c.error.empty()) {
      ASSERT_TRUE(std::holds_alternative<InsertCommitted>(result)) << failure(result);
      EXPECT_EQ(std::get<InsertCommitted>(result).strategy, Paste);
      EXPECT_EQ(rig.desk.requests_served(c.primary ? target::Selection::Primary : target::Selection::Clipboard), 1u);
      EXPECT_EQ(shared->load(), PostState::Posted);
    } else {
      EXPECT_EQ(failure(result), c.error);
      EXPECT_EQ(shared->load(), PostState::Idle);
      EXPECT_EQ(rig.log.take().back(), "insert: strategy Paste fell through: " + c.error);
    }
    while (rig.tick() && rig.restorer.restorer_alive()) {
    }
    EXPECT_TRUE(rig.desk.primary_items().empty()) << "our text does not stay the primary selection";
  }
}

TEST(InsertKeys, ChunksOfTwentyUnitsNeverSplittingACharacter) {
  const std::string emoji = "\U0001F600";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> chunks;
  };
  const Case cases[] = {
      {"21 letters", std::string(21, 'a'), {std::string(20, 'a'), "a"}},
      {"19 letters and an emoji", std::string(19, 'a') + emoji, {std::string(19, 'a'), emoji}},
      {"18 letters and an emoji", std::string(18, 'a') + emoji, {std::string(18, 'a') + emoji}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InsertRig rig;
    const InsertResult result = rig.insertion.insert_into_target(plain(c.text), {{"Gedit", "keys"}}, rig.editor, rig.pin, nullptr);
    ASSERT_TRUE(std::holds_alternative<InsertCommitted>(result)) << failure(result);
    EXPECT_EQ(rig.desk.typed_chunks(), c.chunks);
    EXPECT_EQ(rig.desk.pauses().size(), c.chunks.size());
    EXPECT_EQ(rig.desk.text_of(kField), c.text);
  }
}

TEST(InsertKeys, InterruptedTypingStopsWithoutAnotherStrategy) {
  InsertRig rig;
  rig.desk.fail_typing_after(1, "keyboard event");
  const DeliveryToken shared = token(PostState::Idle);
  const InsertResult result =
      rig.insertion.insert_into_target(plain(std::string(30, 'a')), {{"Gedit", "keys"}}, rig.editor, rig.pin, shared);
  ASSERT_TRUE(std::holds_alternative<InsertPartial>(result));
  EXPECT_EQ(std::get<InsertPartial>(result).detail, "keyboard event");
  EXPECT_EQ(shared->load(), PostState::Posted);
  EXPECT_TRUE(rig.desk.combos().empty());
  EXPECT_EQ(rig.log.take(), std::vector<std::string>{"insert: typing interrupted \u2014 prefix may have landed (keyboard event)"});
}

TEST(InsertToken, CancelsThatRaceAStrategy) {
  struct Case {
    const char* name;
    StringMap overrides;
    std::function<void(InsertRig&, const DeliveryToken&)> setup;
    std::string outcome;
    PostState final_state;
    std::vector<std::string> log;
    std::size_t combos;
  };
  const auto request_cancel = [](const DeliveryToken& t) {
    PostState posting = PostState::Posting;
    t->compare_exchange_strong(posting, PostState::CancelRequested);
  };
  const Case cases[] = {
      {"a cancel during a failing AX write stops the paste", {},
       [&](InsertRig& r, const DeliveryToken& t) {
         r.desk.fail(Op::WriteText, "write refused");
         r.desk.on(Op::WriteText, [t, request_cancel] { request_cancel(t); });
       },
       "(cancelled)", PostState::Cancelled,
       {"insert: strategy Ax fell through: write refused", "insert: cancelled before paste"}, 0},
      {"a cancel after the entry checks stops the typing", {{"Gedit", "keys"}},
       [](InsertRig& r, const DeliveryToken& t) {
         r.desk.on(Op::FocusedElement, [t] {
           PostState idle = PostState::Idle;
           t->compare_exchange_strong(idle, PostState::Cancelled);
         });
       },
       "(cancelled)", PostState::Cancelled, {"insert: cancelled before typing"}, 0},
      {"a cancel during typing: the text landed", {{"Gedit", "keys"}},
       [&](InsertRig& r, const DeliveryToken& t) { r.desk.on(Op::TypeText, [t, request_cancel] { request_cancel(t); }); },
       "(not a failure)", PostState::Posted,
       {"insert: insert_strategy_used=Keys chars=5 latency_ms=0 clipboard_restore=n/a target_validation=field_at_keys_start"},
       0},
      {"a refused paste key gives the token back", {{"Gedit", "paste"}},
       [](InsertRig& r, const DeliveryToken&) { r.desk.fail(Op::PostCombo, "keyboard event"); },
       "keyboard event", PostState::Idle, {"insert: strategy Paste fell through: keyboard event"}, 0},
      {"a cancel while the paste key fails", {{"Gedit", "paste"}},
       [&](InsertRig& r, const DeliveryToken& t) {
         r.desk.fail(Op::PostCombo, "keyboard event");
         r.desk.on(Op::PostCombo, [t, request_cancel] { request_cancel(t); });
       },
       "keyboard event", PostState::Cancelled, {"insert: strategy Paste fell through: keyboard event"}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InsertRig rig;
    const DeliveryToken shared = token(PostState::Idle);
    c.setup(rig, shared);
    const InsertResult result = rig.insertion.insert_into_target(plain("hello"), c.overrides, rig.editor, rig.pin, shared);
    EXPECT_EQ(failure(result), c.outcome);
    EXPECT_EQ(shared->load(), c.final_state);
    EXPECT_EQ(rig.log.take(), c.log);
    EXPECT_EQ(rig.desk.combos().size(), c.combos);
  }
}

TEST(InsertDeliver, OutcomesBecomeReportsOrMessages) {
  InsertRig rig;
  const Result<Delivered> done = deliver_text(rig.insertion, plain("hi"), {}, rig.editor, rig.pin);
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(done->strategy, Ax);
  rig.desk.set_front(200);
  const Result<Delivered> moved = deliver_text(rig.insertion, plain("hi"), {}, rig.editor, rig.pin);
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "focus moved to XTerm \u2014 nothing inserted (your words are kept here)");
}

}  // namespace
}  // namespace quillon
