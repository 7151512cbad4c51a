// The front end built into the program, in the real GTK shell on the test's X display (Xvfb under
// the test command): the embedded page runs in WebKitGTK under the content policy, every file is
// served exactly as built, the theme is shared by every window and outlives the shell, and the pill
// window shows each of its forms (one screenshot per form left in the build folder). Skipped without
// a display.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform_testing/call_record.h"
#include "platform_testing/eventually.h"
#include "platform_testing/scoped_env.h"
#include "shell/packed_assets.h"
#include "shell_testing/gtk_test_shell.h"
#include "ui_assets.h"

namespace quillon::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;
using quillon::test::eventually;

bool has_display() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && *display != '\0';
}

std::string hex_of(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Commands the pages called, as "label name args".
class Calls : public quillon::test::CallRecord {
 public:
  void add(std::string line) { record(std::move(line)); }
  bool contains(const std::string& line) const {
    const std::vector<std::string> lines = calls();
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }
};

class UiShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!has_display()) GTEST_SKIP() << "DISPLAY is unset: run under xvfb-run to exercise the embedded front end";
    Result<AssetMap> assets = unpack_assets(packed_ui_assets());
    ASSERT_TRUE(assets) << assets.error();
    assets_ = std::move(assets).value();
    open_shell();
  }

  void open_shell() {
    shell_ = GtkTestShell::create();
    ASSERT_NE(shell_, nullptr) << "cannot open DISPLAY " << std::getenv("DISPLAY");
    shell_->set_assets(assets_);
    shell_->set_command_handler([this](std::string_view label, std::string_view name, std::string_view args,
                                       CommandResponder& responder) {
      calls_.add(std::string(label) + " " + std::string(name) + " " + std::string(args));
      if (name == "get_settings") {
        responder.resolve(json{{"settings", settings_}}.dump());
      } else {
        responder.reject("unknown command " + std::string(name));
      }
      return true;
    });
  }

  // Runs the loop while `driver` runs on another thread; the run ends when it returns.
  void run_driven(const std::function<void()>& driver) {
    std::thread thread;
    Shell::RunResult result = shell_->run([] { return ok_status(); }, [&](RunEvent event) {
      if (event == RunEvent::Ready) thread = std::thread([&] {
          driver();
          shell_->request_exit(0);
        });
    });
    if (thread.joinable()) thread.join();
    EXPECT_TRUE(result.setup_status.ok());
  }

  CommandReply in_page(std::string_view label, std::string body) { return shell_->run_in_page(label, std::move(body)); }

  bool page_says(std::string_view label, const std::string& body, const std::string& expected) {
    return eventually([&] { return in_page(label, body).json_or_error == expected; });
  }

  void open_window(const std::string& label, const std::string& page, const std::string& title = "Quillon") {
    WindowSpec spec;
    spec.label = label;
    spec.page = page;
    spec.title = title;
    spec.width = 640;
    spec.height = 420;
    ASSERT_TRUE(shell_->create_window(spec).ok());
  }

  test::TempDir data_home_;
  test::ScopedEnv data_home_env_{"XDG_DATA_HOME", data_home_.path().string()};
  AssetMap assets_;
  json settings_ = json::object();
  Calls calls_;
  std::unique_ptr<GtkTestShell> shell_;
};

TEST_F(UiShellTest, EmbeddedPageRunsUnderThePolicyAndServesEveryFileAsBuilt) {
  // The table holds exactly the build's files.
  std::vector<std::string> built;
  for (const auto& entry : fs::recursive_directory_iterator(QUILLON_UI_DIST))
    if (entry.is_regular_file()) built.push_back(fs::relative(entry.path(), QUILLON_UI_DIST).generic_string());
  std::sort(built.begin(), built.end());
  std::vector<std::string> packed;
  for (const auto& [path, asset] : assets_) packed.push_back(path);
  EXPECT_EQ(packed, built);

  run_driven([&] {
    open_window("main", "index.html");
    // The entry module ran (a module script), routed by the label, and loaded the main view on demand.
    ASSERT_TRUE(page_says("main", "return !!document.querySelector('#root .ql-navrail')", "true"));
    EXPECT_EQ(in_page("main", "return window.quillon.label").json_or_error, R"("main")");
    EXPECT_EQ(in_page("main", "return document.documentElement.dataset.theme").json_or_error, R"("dark")");
    // The stylesheet applied: the dark surface behind the page.
    EXPECT_EQ(in_page("main", "return getComputedStyle(document.body).backgroundColor").json_or_error,
              R"x("rgb(14, 16, 19)")x");
    // Images load from the scheme and from data: URLs (img-src).
    for (const char* source : {"/quillon-mark.svg", "data:image/gif;base64,R0lGODlhAQABAAAAACw="}) {
      EXPECT_EQ(in_page("main", std::string(R"(return await new Promise((done) => {
                  const image = new Image();
                  image.onload = () => done(image.naturalWidth > 0 ? 'loaded' : 'empty');
                  image.onerror = () => done('refused');
                  image.src = ')") + source + "'; })")
                    .json_or_error,
                R"("loaded")")
          << source;
    }

    // Every path serves its built file's exact bytes; an unknown one is not found.
    for (const std::string& path : built) {
      const CommandReply fetched = in_page("main", "const r = await fetch('/" + path + R"(');
          const bytes = new Uint8Array(await r.arrayBuffer());
          let hex = '';
          for (const b of bytes) hex += b.toString(16).padStart(2, '0');
          return [r.status, hex];)");
      ASSERT_TRUE(fetched.ok) << path << ": " << fetched.json_or_error;
      const json answer = json::parse(fetched.json_or_error);
      EXPECT_EQ(answer[0], 200) << path;
      EXPECT_TRUE(answer[1] == hex_of(read_file(fs::path(QUILLON_UI_DIST) / path))) << path;
    }
    EXPECT_EQ(in_page("main", "return (await fetch('/assets/missing.js')).status").json_or_error, "404");

    // Inline script and eval are refused.
    EXPECT_EQ(in_page("main", R"(const script = document.createElement('script');
                script.textContent = 'window.inlineRan = true';
                document.body.appendChild(script);
                return window.inlineRan === true ? 'ran' : 'refused';)")
                  .json_or_error,
              R"("refused")");
    EXPECT_EQ(in_page("main", "try { eval('1'); return 'ran'; } catch (e) { return e.name; }").json_or_error,
              R"("EvalError")");

    // The pill route asks for the settings through the bridge, with its own label.
    open_window("pill", "index.html#pill");
    ASSERT_TRUE(page_says("pill", "return document.documentElement.classList.contains('ql-pill-window')", "true"));
    EXPECT_TRUE(eventually([&] { return calls_.contains("pill get_settings {}"); }));

    // A page that is not one of ours gets no answers, though the bridge object is there.
    in_page("main", "location.href = 'about:blank'; return 1");
    ASSERT_TRUE(page_says("main", "return location.href", R"("about:blank")"));
    EXPECT_EQ(in_page("main", "try { await window.quillon.invoke('get_settings'); return 'answered'; } "
                              "catch (e) { return e; }")
                  .json_or_error,
              R"("commands are refused to pages that are not the application's")");
  });
}

TEST_F(UiShellTest, ThemeReachesEveryWindowAndOutlivesTheShell) {
  const std::string theme = "return document.documentElement.getAttribute('data-theme')";
  run_driven([&] {
    open_window("main", "index.html");
    open_window("pill", "index.html#pill");
    ASSERT_TRUE(page_says("main", "return !!document.querySelector('#root .ql-navrail')", "true"));
    ASSERT_TRUE(page_says("pill", "return !!document.querySelector('.ql-pill')", "true"));
    for (const auto& [value, expected] : {std::pair{"light", R"("light")"}, std::pair{"auto", "null"},
                                          std::pair{"light", R"("light")"}}) {
      EXPECT_EQ(in_page("main", std::string("localStorage.setItem('ql_theme', '") + value + "')").ok, true);
      EXPECT_TRUE(page_says("pill", theme, expected)) << value;
    }
  });
  shell_.reset();

  const fs::path folder = data_home_.path() / "quillon" / "webview";
  struct stat info {};
  ASSERT_EQ(::stat(folder.c_str(), &info), 0) << folder;
  EXPECT_EQ(info.st_mode & 0777, 0700u);

  open_shell();
  run_driven([&] {
    open_window("guide", "index.html");
    EXPECT_TRUE(page_says("guide", theme, R"("light")"));
    // The label routed the window to the cheat sheet in its dense form.
    EXPECT_TRUE(page_says("guide", "return document.querySelectorAll('.ql-cheat.dense .ql-cheat-row').length", "53"));
  });
}

TEST_F(UiShellTest, PillShowsEachFormFromItsSetting) {
  const bool can_shoot = std::system("command -v import >/dev/null 2>&1") == 0;
  for (const char* form : {"cardhud", "card", "capsule", "bar"}) {
    settings_ = {{"pill_style", form}, {"model", "parakeet-tdt"}};
    const std::string title = std::string("Quillon pill ") + form;
    run_driven([&] {
      WindowSpec spec;
      spec.label = "pill";
      spec.page = "index.html#pill";
      spec.title = title;
      spec.width = 444;
      spec.height = 194;
      spec.transparent = true;
      spec.decorations = false;
      ASSERT_TRUE(shell_->create_window(spec).ok());
      ASSERT_TRUE(page_says("pill", std::string("return !!document.querySelector('.ql-pill[data-form=\"") + form + "\"]')",
                            "true"))
          << form;
      const json doc = {{"kind", "doc"},         {"gen", 1},         {"formed", "Dear Sam, the draft is ready."},
                        {"words", 6},            {"listening", true}, {"hold", true},
                        {"committed_paras", 0}, {"target", "Mail"}};
      // The view subscribes to `pill` events once it has rendered: an event sent before that is not
      // seen (the program's pill page loads long before a take), so send until the text shows.
      EXPECT_TRUE(eventually([&] {
        EXPECT_TRUE(shell_->emit_to("pill", "pill", doc.dump()).ok());
        return in_page("pill", "return document.querySelector('.ql-pill').textContent.includes('the draft is ready')")
                   .json_or_error == "true";
      })) << form;
      in_page("pill", "return await new Promise((done) => requestAnimationFrame(() => requestAnimationFrame(done)))");
      if (can_shoot) {
        const fs::path shot = fs::path(QUILLON_UI_TEST_OUTPUT_DIR) / (std::string("pill-") + form + ".png");
        fs::remove(shot);
        const std::string command = "import -window '" + title + "' '" + shot.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0) << command;
        EXPECT_TRUE(fs::exists(shot) && fs::file_size(shot) > 0) << shot;
      }
      EXPECT_TRUE(shell_->close_window("pill"));
      EXPECT_TRUE(eventually([&] { return !shell_->has_window("pill"); }));
    });
  }
}

}  // namespace
}  // namespace quillon::platform
