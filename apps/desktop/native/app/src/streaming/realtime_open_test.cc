/*
 * Runs the opener against a scripted fake and compares three things for each case: the answer sent
 * to the take, the ordered record of what happened to the connection, and the logged lines. The
 * table covers success on two routes, a failure at either of two steps, and a take that has
 * already gone.
 */
#include "streaming/realtime_open.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cloud_testing/fake_realtime.h"

namespace quillon {
namespace {

TEST(RealtimeOpen, TheOpenerHandsOverAReadyStreamOrWhyNot) {
  struct Case {
    const char* name;
    test::FakeRealtimeOpener::Script script;
    RealtimeRoute route;
    std::optional<std::string> model;
    // False drops the receiver before the opener runs; `answer` is then not compared.
    bool take_waits;
    std::string answer;  // "stream" or the error text
    // Order matters here: the entries must match one for one, including the close at the end.
    std::vector<std::string> record;
    std::vector<std::string> lines;
  };
  // The test drops the stream it receives, which closes it.
  const std::vector<std::string> opened = {"opening", "open", "session_started 5000",
                                           "stream base_ms=0 budget=300 duration=5000", "cloud closed"};
  // An error given here makes that step of the fake fail; nullopt lets it pass. So ("refused",
  // nullopt) stops at the open, and (nullopt, "closed") gets as far as the wait for confirmation.
  const auto failing = [](std::optional<std::string> open_error, std::optional<std::string> session_error) {
    test::FakeRealtimeOpener::Script script;
    script.open_error = std::move(open_error);
    script.session_error = std::move(session_error);
    return script;
  };
  const std::vector<Case> cases = {
      {"a ready stream, model by default, the key terms counted",
       failing(std::nullopt, std::nullopt),
       RealtimeByok{"k"},
       std::nullopt,
       true,
       "stream",
       opened,
       {"realtime_stream_open: model=default base_ms=0 route=byok keyterms=2"}},
      {"the managed route counts no key terms; the model override is named",
       failing(std::nullopt, std::nullopt),
       RealtimeManaged{"https://proxy", "t"},
       "scribe_v2",
       true,
       "stream",
       opened,
       {"realtime_stream_open: model=scribe_v2 base_ms=0 route=managed keyterms=0"}},
      {"an open error",
       failing("cloud realtime: refused", std::nullopt),
       RealtimeToken{"t"},
       std::nullopt,
       true,
       "cloud realtime: refused",
       {"opening", "open"},
       {}},
      {"no confirmation: the connection is closed",
       failing(std::nullopt, "cloud realtime: socket closed before session_started"),
       RealtimeByok{"k"},
       std::nullopt,
       true,
       "cloud realtime: socket closed before session_started",
       {"opening", "open", "session_started 5000", "connection closed"},
       {}},
      {"the take has gone: the stream is closed",
       failing(std::nullopt, std::nullopt),
       RealtimeByok{"k"},
       std::nullopt,
       false,
       "",
       {"opening", "open", "session_started 5000", "stream base_ms=0 budget=300 duration=5000", "cloud closed"},
       {"realtime_stream_open: model=default base_ms=0 route=byok keyterms=2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FakeRealtime realtime;
    realtime.opener_script = c.script;
    std::vector<std::string> lines;
    auto [sender, receiver] = make_channel<OpenResult>();
    std::optional<Receiver<OpenResult>> waiting(std::move(receiver));
    // Without a receiver the send has nobody to reach, so the opener itself drops the stream.
    if (!c.take_waits) waiting.reset();
    RealtimeStreamSettings settings;
    // Seen again as "budget=300" in the record, which shows that the settings reach the stream.
    settings.finish_budget = std::chrono::milliseconds(300);
    // Called directly on the test's thread, so the answer is already in the channel when it
    // returns and a receive that doesn't wait is enough. The request carries two key terms, the
    // source of "keyterms=2" in the cases off the managed route.
    open_realtime_stream(realtime.services(),
                         RealtimeRequest{{"quill", "mark"}, "rt-9", std::nullopt, c.route, c.model}, settings,
                         std::move(sender), [&](std::string_view line) { lines.emplace_back(line); });
    if (waiting) {
      std::optional<OpenResult> result = waiting->try_recv();
      ASSERT_TRUE(result);
      EXPECT_EQ(*result ? std::string("stream") : result->error(), c.answer);
    }
    // Compared after the block above has ended: the received stream was destroyed with `result`,
    // which puts "cloud closed" into the record.
    EXPECT_EQ(realtime.record->entries(), c.record);
    EXPECT_EQ(lines, c.lines);
    // Holds in every case, as even a failed attempt first hands its request to an opener.
    EXPECT_EQ(realtime.opener()->request().request_id, "rt-9");
  }
}

}  // namespace
}  // namespace quillon
