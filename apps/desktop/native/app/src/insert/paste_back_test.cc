/*
 * Runs the paste-back against a scripted desktop and checks what reached the clipboard, which keys
 * were posted and what was reported. The first three tests call the worker's body directly on the
 * test thread, with a wait that returns at once. The last goes through the application's real
 * workers, with a wait the test holds open, so it can look at the state before and after the
 * delay.
 */
#include "insert/paste_back.h"

#include <gtest/gtest.h>

#include "app_testing/insert_test_rig.h"
#include "core_testing/test_runs.h"
#include "app_base_testing/app_fixture.h"
#include "app_base_testing/held_wait.h"

namespace quillon {
namespace {

using test::kField;
using Op = test::ScriptedDesktop::Op;

// A desktop with four applications and one focused text field, plus services that record waits,
// log lines and errors. The lambdas capture this, so a rig must stay where it was built for as
// long as its services are in use.
struct PasteBackRig {
  PasteBackRig() {
    desk.add_app(target::TargetApp{100, "Gedit", "Text Editor", "notes", 1});
    desk.add_app(target::TargetApp{200, "Gnome-terminal", "Terminal", "bash", 2});
    desk.add_app(target::TargetApp{400, "XTerm", "XTerm", "bash", 4});
    desk.add_app(target::TargetApp{300, "obsidian", "Obsidian", "vault", 3});
    desk.add_element(test::text_field(target::ElementId{"app.editor", "/field"}, test::kFrame));
    desk.focus(kField);
    services.desktop = [this]() -> std::optional<target::TargetDesktop> { return desk.desktop(); };
    services.wait = [this](std::stop_token, std::chrono::milliseconds duration) {
      waits.push_back(duration);
      // True means the wait ran out without a stop request, so paste_back goes on.
      return true;
    };
    services.log = log.sink();
    services.app_error = [this](std::string_view text) { errors.emplace_back(text); };
  }
  test::ScriptedDesktop desk;
  test::LogLines log;
  std::vector<std::chrono::milliseconds> waits;
  std::vector<std::string> errors;
  PasteBackServices services;
};

std::vector<std::string> types_of(const target::ClipboardItems& items) {
  std::vector<std::string> types;
  for (const auto& item : items) types.push_back(item.type);
  return types;
}

// Each case gives the front application and an optional disturbance, then the expected clipboard
// types, text, key presses, log lines and errors. In the refused cases the combos are empty while
// the text is still expected on the clipboard.
TEST(PasteBack, RendersForTheFrontApplicationAndPastes) {
  const std::vector<DocRun> bold = {run("very", 0, 0, {K::Bold}), run("good")};
  // The order matters as well as the set: rich types come first and plain text last, and types_of
  // keeps that order for the comparison.
  const std::vector<std::string> rich = {"text/rtf", "text/html", "UTF8_STRING", "text/plain;charset=utf-8"};
  const std::vector<std::string> plain = {"UTF8_STRING", "text/plain;charset=utf-8"};
  struct Case {
    const char* name;
    std::optional<std::int32_t> front;
    std::function<void(PasteBackRig&)> setup;
    std::vector<std::string> types;
    std::string text;
    std::vector<std::string> combos;
    std::vector<std::string> log;
    std::vector<std::string> errors;
  };
  const std::string on_clipboard = " \u2014 the text IS on the clipboard";
  const Case cases[] = {
      {"a text editor gets rich text", 100, {}, rich, "very good", {"ctrl+v"}, {}, {}},
      {"a Markdown editor gets Markdown alone", 300, {}, plain, "**very** good", {"ctrl+v"}, {}, {}},
      {"a terminal gets clean text and Ctrl+Shift+V", 200, {}, plain, "very good", {"ctrl+shift+v"}, {}, {}},
      {"xterm gets PRIMARY too and Shift+Insert", 400,
       [](PasteBackRig& r) {
         // The check runs at the moment the keys are posted, which shows that PRIMARY is owned
         // before Shift+Insert arrives and not just by the end.
         r.desk.on(Op::PostCombo, [&r] {
           const target::ClipboardItems primary = r.desk.primary_items();
           EXPECT_TRUE(!primary.empty() && primary.back().bytes == "very good") << "PRIMARY serves the text";
         });
       },
       plain, "very good", {"shift+Insert"}, {}, {}},
      {"nothing in front: rich text", std::nullopt, {}, rich, "very good", {"ctrl+v"}, {}, {}},
      {"a password field", 100, [](PasteBackRig& r) { r.desk.edit_element(kField, [](auto& e) { e.password = true; }); },
       rich, "very good", {}, {"paste-back refused: secure field" + on_clipboard}, {}},
      {"secure input", 100, [](PasteBackRig& r) { r.desk.set_secure_input(true); }, rich, "very good", {},
       {"paste-back refused: secure field" + on_clipboard}, {}},
      {"no input permission", 100, [](PasteBackRig& r) { r.desk.set_trusted(false); }, rich, "very good", {}, {},
       {std::string(kPasteBackNeedsPermission)}},
      {"the key post fails", 100, [](PasteBackRig& r) { r.desk.fail(Op::PostCombo, "keyboard event"); }, rich,
       "very good", {}, {"paste-back keystroke failed (keyboard event)" + on_clipboard + ", paste manually"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PasteBackRig rig;
    // Earlier content from another program is on the clipboard first, so the later checks show
    // that it was replaced and not given back.
    rig.desk.foreign_clipboard_write({{"UTF8_STRING", "earlier"}});
    rig.desk.set_front(c.front);
    // Runs last, so a case can change the field, the permissions or the key post on a desktop that
    // is otherwise ready.
    if (c.setup) c.setup(rig);
    paste_back(PasteBackJob{bold, {}}, rig.services, std::stop_token());
    EXPECT_EQ(rig.waits, std::vector{kPasteBackDelay});
    const target::ClipboardItems items = rig.desk.clipboard_items();
    EXPECT_EQ(types_of(items), c.types) << "no transient marker: the text stays for the user";
    // Stops the test here on an empty clipboard, since back() on an empty list is undefined.
    ASSERT_FALSE(items.empty());
    // The last item is the plain text, so the Markdown case expects "**very** good" here and the
    // rich cases expect "very good" without marks.
    EXPECT_EQ(items.back().bytes, c.text);
    EXPECT_EQ(rig.desk.combos(), c.combos);
    EXPECT_EQ(rig.log.take(), c.log);
    EXPECT_EQ(rig.errors, c.errors);
  }
}

TEST(PasteBack, FormatOverridesOfTheRequestApply) {
  PasteBackRig rig;
  // The table above shows Gedit getting rich text by default. This override asks for Markdown and
  // no rich format, so the RTF and HTML items drop out and the bold run becomes "**very**".
  paste_back(PasteBackJob{{run("very", 0, 0, {K::Bold})}, {{"Gedit", FormatProfile{PlainFormat::Markdown, RichFormat::None}}}},
             rig.services, std::stop_token());
  EXPECT_EQ(types_of(rig.desk.clipboard_items()), (std::vector<std::string>{"UTF8_STRING", "text/plain;charset=utf-8"}));
  EXPECT_EQ(rig.desk.clipboard_items().front().bytes, "**very**");
}

TEST(PasteBack, StoppedDuringTheWaitSendsNothing) {
  PasteBackRig rig;
  // False is how a wait reports that a stop ended it; the token passed below is never stopped
  // itself.
  rig.services.wait = [](std::stop_token, std::chrono::milliseconds) { return false; };
  paste_back(PasteBackJob{{run("hello")}, {}}, rig.services, std::stop_token());
  EXPECT_TRUE(rig.desk.clipboard_items().empty());
  // No desktop call is recorded either, so the stop takes effect before anything is read or
  // written.
  EXPECT_TRUE(rig.desk.calls().empty());
}

TEST(SendToPreviousApp, HidesTheMainWindowAndPastesAfterTheWait) {
  test::AppFixture fixture;
  PasteBackRig rig;
  test::HeldWait held;
  // Set before the calls below, because each one receives its own copy of the services.
  rig.services.wait = held.wait();
  int hides = 0;

  send_session_to_previous_app(*fixture.app, [&] { ++hides; }, rig.services);
  EXPECT_EQ(hides, 0) << "an empty session sends nothing";
  // The flag starts out true in the fixture and must survive the empty call, or the later check
  // for false would prove nothing.
  EXPECT_TRUE(fixture.state->main_window_shown->load());

  fixture.state->session->lock()->push_typed_text("hello there");
  send_session_to_previous_app(*fixture.app, [&] { ++hides; }, rig.services);
  EXPECT_EQ(hides, 1);
  EXPECT_FALSE(fixture.state->main_window_shown->load());
  // Blocks until the worker has entered its wait, so the empty combos checked next are not just a
  // worker that has yet to start.
  held.await_begun(1);
  EXPECT_EQ(held.durations(), std::vector{kPasteBackDelay});
  EXPECT_TRUE(rig.desk.combos().empty()) << "nothing before the wait ends";
  held.release();
  // The worker writes to the scripted desktop on its own thread, so it must be joined before the
  // field and the combos are read.
  fixture.app->join_workers();
  EXPECT_EQ(rig.desk.text_of(kField), "hello there");
  EXPECT_EQ(rig.desk.combos(), std::vector<std::string>{"ctrl+v"});
}

}  // namespace
}  // namespace quillon
