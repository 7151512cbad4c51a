/*
 * Runs each emitter on a new application fixture and reads back the one event it recorded,
 * checking window label, event name and exact payload; the two payload builders are then compared
 * as plain strings.
 */
#include "pill/pill_events.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app_base_testing/app_fixture.h"

namespace quillon {
namespace {

TEST(PillEvents, ReachTheirWindowsWithMembersInNameOrder) {
  struct Case {
    const char* name;
    std::function<void(const Application&)> emit;
    const char* label;  // "" for every window
    const char* payload;
  };
  // The hint's message holds real quotes and a real newline, while its expected payload is a raw
  // string: the \" and \n there are JSON escapes of two characters each.
  const Case cases[] = {
      {"event to the pill only", [](const Application& app) { emit_pill_event(app, R"({"kind":"landing"})"); },
       "pill", R"({"kind":"landing"})"},
      {"hint to every window", [](const Application& app) { emit_pill_hint(app, "say \"send\"\n"); }, "",
       R"({"kind":"hint","message":"say \"send\"\n"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::AppFixture fx;
    c.emit(*fx.app);
    const auto sent = fx.windows.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].label, c.label);
    EXPECT_EQ(sent[0].event, "pill");
    EXPECT_EQ(sent[0].payload_json, c.payload);
  }
  EXPECT_EQ(pill_kind_payload("closed"), R"({"kind":"closed"})");
  EXPECT_EQ(pill_message_payload("blocked", "no"), R"({"kind":"blocked","message":"no"})");
}

}  // namespace
}  // namespace quillon
