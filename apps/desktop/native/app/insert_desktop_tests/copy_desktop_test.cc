// The copy shortcut's plain text on the real X11 clipboard, as another application reads it. Runs in
// the insertion tests' binary, on the display and buses of its shared DesktopSession.
#include <gtest/gtest.h>

#include <string>

#include "app_base_testing/app_fixture.h"
#include "commands/export_commands.h"
#include "insert/pasteboard.h"
#include "launch_testing/recording_launcher.h"
#include "secrets_testing/memory_secret_store.h"
#include "target/x11/x11_target_desktop.h"
#include "target_testing/target_app_test.h"

namespace quillon {
namespace {

using nlohmann::json;

class CopyDesktopTest : public test::TargetAppDesktopTest {};

TEST_F(CopyDesktopTest, TheCopyShortcutPutsTheSessionsPlainTextOnTheClipboard) {
  ASSERT_NO_FATAL_FAILURE(start_app("entry"));
  Engine engine;
  engine.push_typed_text("copied from the session");
  test::AppFixture fixture("s-1", std::move(engine));
  test::RecordingLauncher launcher;
  test::MemorySecretStore secrets;
  const ExportServices services{
      .launcher = launcher,
      .rendering = rendering(),
      .write_clipboard = [this](const RenderedText& text) -> Status {
        Result<std::int64_t> written = owner_->desktop().clipboard.write(rendered_clipboard_items(text));
        if (!written) return make_error(written.error());
        return ok_status();
      },
      .system_name = [] { return std::string("unknown"); },
      .secrets = secrets,
  };
  const Status copied = copy_formed_plain_text(*fixture.app, services);
  ASSERT_TRUE(copied) << copied.error();
  auto dump = app_->command("dump");
  ASSERT_TRUE(dump.ok()) << dump.error();
  EXPECT_EQ((*dump)["items"], json::parse(R"([["UTF8_STRING","copied from the session"],)"
                                          R"(["text/plain;charset=utf-8","copied from the session"]])"));
}

}  // namespace
}  // namespace quillon
