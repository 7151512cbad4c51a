/*
 * Checks the export commands from the command name and its JSON arguments through to the reply,
 * the files on disk, the clipboard and the recorded launches. Nearly every check goes through
 * ExportRig::call, and thus through the registered bodies; the plain-text copy and one diagnostics
 * case call their function directly. Each test and each table row builds a fresh rig, so no
 * clipboard entry, launch or file carries over. The code under test looks up its folders when a
 * command runs, so a test may change HOME after the rig is built.
 */
#include "commands/export_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/build_info.h"
#include "app_base_testing/app_fixture.h"
#include "app_testing/command_rig.h"
#include "app_testing/recording_rendering.h"
#include "files/user_folders.h"
#include "insert/pasteboard.h"
#include "launch_testing/recording_launcher.h"
#include "platform_testing/scoped_env.h"
#include "render/run_blocks.h"
#include "secrets_testing/memory_secret_store.h"

namespace quillon {
namespace {

namespace fs = std::filesystem;
using test::ScopedEnv;

// A file that cannot be opened reads as an empty string, so a missing export shows up as a failed
// comparison with the expected text.
std::string read_text(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The export bodies over a recording launcher, a recording rendering and a clipboard that keeps what it
// was given (or refuses as the program does without the desktop), with HOME and the XDG folders in a
// temporary folder.
struct ExportRig {
  // The body runs after every member is initialised, so `services` is complete when it is
  // registered. The bodies keep a reference to it, so a rig must stay where it was built.
  explicit ExportRig(std::string session_id = "s-1") : fixture(std::move(session_id), typed_engine()) {
    register_export_bodies(commands.dispatcher, services);
  }
  // The two phrases serve as markers: "second part" has to turn up in what is exported, and
  // "hello" must not turn up in the diagnostics.
  static Engine typed_engine() {
    Engine engine;
    engine.push_typed_text("hello there");
    engine.run_command("new paragraph");
    engine.push_typed_text("second part");
    return engine;
  }
  platform::CommandReply call(std::string_view command, std::string_view args = "{}") {
    return commands.call(command, args);
  }

  // Members are initialised in the order they are declared: the folder has to exist before HOME
  // can point at it, and the environment is set before the application is built.
  test::TempDir home;
  ScopedEnv home_env{"HOME", home.path().string()};
  // With the XDG variables unset the places fall back to HOME, which is why the tests expect
  // ".config/user-dirs.dirs" and ".local/state/quillon/quillon.log" below it.
  ScopedEnv config_env{"XDG_CONFIG_HOME", std::nullopt};
  ScopedEnv state_env{"XDG_STATE_HOME", std::nullopt};
  test::AppFixture fixture;
  test::CommandRig commands{*fixture.app, false};
  test::RecordingLauncher launcher;
  test::RecordingRendering rendering;
  test::MemorySecretStore secrets;
  // Read at each clipboard write, so a test can take the desktop away halfway through.
  bool have_desktop = true;
  // Holds one entry for each write that was accepted; a refused write adds none.
  std::vector<target::ClipboardItems> clipboard;
  // The lambdas reach the other members through `this` only when called. That is why system_name
  // may use os_release, which is declared further down.
  ExportServices services{
      .launcher = launcher,
      .rendering = rendering,
      .write_clipboard = [this](const RenderedText& text) -> Status {
        if (!have_desktop) return make_error(std::string(kClipboardNeedsDesktop));
        clipboard.push_back(rendered_clipboard_items(text));
        return ok_status();
      },
      .system_name = [this] { return system_name_from(std::span<const fs::path>(&os_release, 1)); },
      .secrets = secrets,
  };
  // A fake os-release in the temporary home.
  fs::path os_release = [this] {
    const fs::path file = home.path() / "os-release";
    // The unnamed stream is closed at the end of the statement, so the file is complete before
    // anyone reads it. NAME is there as a decoy: the diagnostics must show PRETTY_NAME.
    std::ofstream(file) << "NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n";
    return file;
  }();
};

TEST(ExportCommands, ExportWritesTheFormedMarkdownAndReplacesWhatIsThere) {
  ExportRig rig("s-42");
  fs::create_directories(rig.home.path() / "Downloads");
  const fs::path file = rig.home.path() / "Downloads" / "quillon-s-42.md";
  // The expected text comes from the same renderer as the export, so this test is about the file,
  // not about the Markdown's form. The next check makes sure that the text is not empty.
  const std::string formed = render_markdown(rig.fixture.state->session->lock()->folded()->runs);
  ASSERT_NE(formed.find("second part"), std::string::npos);

  platform::CommandReply first = rig.call("export_markdown");
  ASSERT_TRUE(first.ok) << first.json_or_error;
  EXPECT_EQ(first.json_or_error, "\"" + file.string() + "\"");
  EXPECT_EQ(read_text(file), formed);

  // A second export replaces the file; a symbolic link at the name is replaced, its target untouched.
  std::ofstream(file) << "old";
  ASSERT_TRUE(rig.call("export_markdown").ok);
  EXPECT_EQ(read_text(file), formed);
  const fs::path elsewhere = rig.home.path() / "elsewhere.txt";
  std::ofstream(elsewhere) << "keep";
  // create_symlink fails on a name that is taken, so the exported file has to go first.
  fs::remove(file);
  fs::create_symlink(elsewhere, file);
  ASSERT_TRUE(rig.call("export_markdown").ok);
  EXPECT_FALSE(fs::is_symlink(file));
  EXPECT_EQ(read_text(file), formed);
  // Had the export written through the link, the formed text would stand here in place of "keep".
  EXPECT_EQ(read_text(elsewhere), "keep");
  // Nothing but the file is left in the folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
}

// Each row breaks one condition and expects the exact error, with no file left behind. In the
// first row the download folder is missing, so the error comes from opening the temporary file in
// replace_file: ENOENT, number 2.
TEST(ExportCommands, ExportFailures) {
  struct Case {
    const char* name;
    std::string session_id;
    bool make_downloads;
    bool unset_home;
    std::string error;
  };
  const Case cases[] = {
      {"missing folder", "s-1", false, false, "No such file or directory (os error 2)"},
      {"HOME unset", "s-1", true, true, "environment variable not found"},
      {"bad id", "../s-1", true, false, "the session id \u201c../s-1\u201d cannot name a file \u2014 nothing exported"},
      {"empty id", "", true, false, "the session id \u201c\u201d cannot name a file \u2014 nothing exported"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportRig rig(c.session_id);
    if (c.make_downloads) fs::create_directories(rig.home.path() / "Downloads");
    // Unset only now, after the rig has set HOME and the folder has been made; being a local of
    // the loop, it ends with its row.
    std::optional<ScopedEnv> no_home;
    if (c.unset_home) no_home.emplace("HOME", std::nullopt);
    const platform::CommandReply reply = rig.call("export_markdown");
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.json_or_error, c.error);
    // The row without a folder has nothing to look into, and is_empty would throw on a missing
    // path.
    if (c.make_downloads) {
      EXPECT_TRUE(fs::is_empty(rig.home.path() / "Downloads"));
    }
    EXPECT_FALSE(fs::exists(rig.home.path() / "quillon-s-1.md"));
  }
}

// No "Downloads" folder is made here, so the export can succeed only by reading user-dirs.dirs and
// expanding $HOME in it. The accented name shows that a path outside ASCII comes through whole.
TEST(ExportCommands, ExportGoesToTheUserDirsDownloadFolder) {
  ExportRig rig;
  fs::create_directories(rig.home.path() / ".config");
  fs::create_directories(rig.home.path() / "Téléchargements");
  std::ofstream(rig.home.path() / ".config/user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"$HOME/Téléchargements\"\n";
  ASSERT_TRUE(rig.call("export_markdown").ok);
  EXPECT_TRUE(fs::exists(rig.home.path() / "Téléchargements" / "quillon-s-1.md"));
}

TEST(ExportCommands, CopyFormedOffersTheRichAndPlainTypes) {
  ExportRig rig;
  const platform::CommandReply reply = rig.call("copy_formed");
  ASSERT_TRUE(reply.ok) << reply.json_or_error;
  EXPECT_EQ(reply.json_or_error, "null");
  // One entry means that the document was rendered once, in the clean plain format together with
  // both rich ones.
  EXPECT_EQ(rig.rendering.calls(), (std::vector<std::string>{"render clean rtf_html"}));
  ASSERT_EQ(rig.clipboard.size(), 1u);
  std::vector<std::string> types;
  for (const target::ClipboardItem& item : rig.clipboard[0]) types.push_back(item.type);
  // The order counts as well: the rich types are offered before the plain ones.
  EXPECT_EQ(types, (std::vector<std::string>{"text/rtf", "text/html", "UTF8_STRING", "text/plain;charset=utf-8"}));

  // Both commands end in write_clipboard, so both must answer its refusal word for word, and the
  // clipboard keeps its one earlier entry.
  rig.have_desktop = false;
  for (const char* command : {"copy_formed", "copy_diagnostics"}) {
    const platform::CommandReply refused = rig.call(command);
    EXPECT_FALSE(refused.ok) << command;
    EXPECT_EQ(refused.json_or_error, kClipboardNeedsDesktop) << command;
  }
  EXPECT_EQ(rig.clipboard.size(), 1u);
}

TEST(ExportCommands, TheCopyShortcutPutsThePlainTextAlone) {
  ExportRig rig;
  // Called directly because no command is registered for it.
  ASSERT_TRUE(copy_formed_plain_text(*rig.fixture.app, rig.services));
  EXPECT_EQ(rig.rendering.calls(), (std::vector<std::string>{"render clean none"}));
  ASSERT_EQ(rig.clipboard.size(), 1u);
  const std::string plain = rig.clipboard[0].at(0).bytes;
  EXPECT_NE(plain.find("second part"), std::string::npos);
  // `plain` was taken from the first item, so this checks that both text types carry the same
  // bytes and that no rich type stands beside them.
  EXPECT_EQ(rig.clipboard[0], (target::ClipboardItems{{"UTF8_STRING", plain}, {"text/plain;charset=utf-8", plain}}));
  rig.have_desktop = false;
  EXPECT_EQ(copy_formed_plain_text(*rig.fixture.app, rig.services).error(), kClipboardNeedsDesktop);
}

TEST(ExportCommands, DiagnosticsLinesAndTheirPlainCopy) {
  // These two lines are the same for every row; `tail` holds the two that vary, and the log line
  // is added in the loop.
  const std::string head = "Quillon " + std::string(app_version()) + " (build " + std::string(build_id()) + ")\n" +
                           "Debian GNU/Linux 12 (bookworm) / " + std::string(built_architecture()) + "\n";
#if defined(__x86_64__)
  EXPECT_EQ(built_architecture(), "x86_64");
#endif
  struct Case {
    const char* name;
    std::optional<std::string> anthropic, openai;
    std::string detail;
    std::string tail;
    // Has a default so that only the row with a keyring entry needs to name it.
    std::optional<std::string> stored_anthropic = std::nullopt;
  };
  const Case cases[] = {
      {"no keys, no detail", std::nullopt, "", "",
       "model: base.en \u2014 idle (-)\nproviders: anthropic=none openai=none\n"},
      {"env keys, empty counts as none", "sk-a", "", "fetching",
       "model: base.en \u2014 idle (fetching)\nproviders: anthropic=env openai=none\n"},
      {"a keyring entry before env, never the key", "sk-a", "sk-o", "",
       "model: base.en \u2014 idle (-)\nproviders: anthropic=keychain openai=env\n", "sk-stored"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportRig rig;
    // Both variables are set or unset in each row, so a key in the tester's own environment cannot
    // change the outcome.
    ScopedEnv anthropic("ANTHROPIC_API_KEY", c.anthropic);
    ScopedEnv openai("OPENAI_API_KEY", c.openai);
    if (c.stored_anthropic) {
      ASSERT_TRUE(rig.secrets.set("anthropic", *c.stored_anthropic));
    }
    // Only model and detail are set; the "idle" in the expected lines is the phase the fixture
    // starts with.
    rig.fixture.state->settings->lock()->model = "base.en";
    rig.fixture.state->setup->lock()->detail = c.detail;
    const platform::CommandReply reply = rig.call("copy_diagnostics");
    ASSERT_TRUE(reply.ok) << reply.json_or_error;
    const std::string text = head + c.tail + "log: " + (rig.home.path() / ".local/state/quillon/quillon.log").string();
    EXPECT_EQ(reply.json_or_error, json_text(text));
    ASSERT_EQ(rig.clipboard.size(), 1u);
    EXPECT_EQ(rig.clipboard[0], (target::ClipboardItems{{"UTF8_STRING", text}, {"text/plain;charset=utf-8", text}}));
    // Never any transcript text, never a key.
    EXPECT_EQ(text.find("hello"), std::string::npos);
    // All three test keys begin with "sk-", so one search covers the environment's and the
    // keyring's.
    EXPECT_EQ(text.find("sk-"), std::string::npos);
  }
  // Without HOME there is no log path, yet the line itself stays, ending right after "log: ".
  ExportRig rig;
  ScopedEnv no_home("HOME", std::nullopt);
  EXPECT_TRUE(diagnostics_text(*rig.fixture.app, "x", rig.secrets).ends_with("\nlog: "));
}

TEST(ExportCommands, RevealLogFile) {
  struct Case {
    const char* name;
    bool home, log_exists;
    std::string file_manager_error;
    std::string answer;
    std::vector<std::string> kinds;
  };
  // An empty file_manager_error lets the launches succeed. In the last row the same error meets
  // both launches, so the answer is the one from opening the folder, and `kinds` proves that it
  // was tried after show_item.
  const Case cases[] = {
      {"no home", false, false, "", "no home directory", {}},
      {"no log yet", true, false, "", "no log file yet", {}},
      {"file manager shows it", true, true, "", "null", {"show_item"}},
      {"else the folder opens", true, true, "no file manager", "no file manager", {"show_item", "open_uri"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ExportRig rig;
    const fs::path log = rig.home.path() / ".local/state/quillon/quillon.log";
    if (c.log_exists) {
      fs::create_directories(log.parent_path());
      std::ofstream(log) << "line\n";
    }
    std::optional<ScopedEnv> no_home;
    if (!c.home) no_home.emplace("HOME", std::nullopt);
    rig.launcher.fail_with(c.file_manager_error);
    const platform::CommandReply reply = rig.call("reveal_log_file");
    EXPECT_EQ(reply.json_or_error, c.answer);
    std::vector<std::string> kinds;
    for (const auto& launch : rig.launcher.launches()) kinds.push_back(launch.kind);
    EXPECT_EQ(kinds, c.kinds);
    if (!kinds.empty()) {
      EXPECT_EQ(rig.launcher.launches()[0].words, (std::vector<std::string>{log.string()}));
    }
    // The expected link is written without encoding, which holds as long as the temporary folder's
    // path has only letters, digits, '/', '-', '.', '_' and '~'.
    if (kinds.size() == 2) {
      EXPECT_EQ(rig.launcher.launches()[1].words,
                (std::vector<std::string>{"file://" + log.parent_path().string()}));
    }
  }
}

TEST(ExportCommands, ReportBugOpensTheMailLinkOfAPlainAddress) {
  const std::string subject =
      "?subject=Quillon%20beta%20feedback%20v" + std::string(app_version()) + "%20build%20" + std::string(build_id());
  struct Case {
    std::string address;
    bool accepted;
  };
  // The first two rows are accepted, the second using every punctuation mark allowed in a local
  // part. The rest are refused for a missing, doubled or leading '@', a character outside the set,
  // or a domain with no dot or a misplaced one. "?body=x" and "&cc=x" would otherwise become
  // fields of the mail.
  const Case cases[] = {
      {"beta@quillon.app", true},
      {"first.last+tag_x-y@mail.example-host.org", true},
      {"no-at-sign.example", false},
      {"two@at@example.org", false},
      {"@example.org", false},
      {"a b@example.org", false},
      {"ab@exa\tmple.org", false},
      {"ab@example.org ", false},
      {"ab@localhost", false},
      {"ab@.example.org", false},
      {"ab@example..org", false},
      {"ab@example.org.", false},
      {"ab@example.org?body=x", false},
      {"ab&cc=x@example.org", false},
      {"\u00e9@example.org", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    ExportRig rig;
    // Built with the JSON library so that the tab and the accented letter reach the command
    // properly escaped or encoded.
    const platform::CommandReply reply = rig.call("report_bug", nlohmann::json{{"email", c.address}}.dump());
    if (c.accepted) {
      EXPECT_EQ(reply.json_or_error, "null");
      EXPECT_EQ(rig.launcher.launches(),
                (std::vector<test::RecordingLauncher::Launch>{{"open_uri", {"mailto:" + c.address + subject}}}));
    } else {
      EXPECT_EQ(reply.json_or_error, "bad support address");
      // A refused address must not reach the launcher at all.
      EXPECT_TRUE(rig.launcher.launches().empty());
    }
  }
  // With a good address the launcher's own error becomes the reply.
  ExportRig rig;
  rig.launcher.fail_with("no mail program");
  EXPECT_EQ(rig.call("report_bug", R"({"email":"beta@quillon.app"})").json_or_error, "no mail program");
}

}  // namespace
}  // namespace quillon
