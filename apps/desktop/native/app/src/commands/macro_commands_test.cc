/*
 * Puts macros straight into the live session and checks how they are listed, and that deleting one
 * asks for a save only when something was removed.
 */
#include "commands/macro_commands.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "app_base_testing/app_fixture.h"

namespace quillon {
namespace {

Call macro_call(std::string func, ArgMap args = {}) { return Call{std::move(func), std::move(args)}; }

TEST(MacroCommands, ListsChainsAsSpokenWords) {
  test::AppFixture fx;
  EXPECT_EQ(*macros_list(*fx.app), "[]");
  {
    auto session = fx.state->session->lock();
    // Stored before "brief" but listed after it, since the list goes by name.
    session->user_macros["tidy"] = {macro_call("trim_fillers"), macro_call("polish")};
    // The integer argument 3 has to turn up in the spoken form as "to 3 sentences".
    session->user_macros["brief"] = {macro_call("summarize", {{"n", ArgValue{ArgValue::Int{3}}}})};
  }
  EXPECT_EQ(*macros_list(*fx.app), R"([{"name":"brief","chain":"summarize to 3 sentences"},)"
                                   R"({"name":"tidy","chain":"trim fillers then polish"}])");
}

// Only a removal asks for a save, once.
TEST(MacroCommands, DeleteRemovesByExactNameAndAsksForOneSave) {
  test::AppFixture fx;
  // The test keeps the receiving end, so requests can be counted without a save taking place.
  auto [sender, receiver] = make_channel<PersistRequest>();
  *fx.state->persist_tx.lock() = std::move(sender);
  fx.state->session->lock()->user_macros["tidy"] = {macro_call("polish")};
  // Case matters: no folding is applied to the name.
  EXPECT_FALSE(*macro_delete(*fx.app, "Tidy"));
  EXPECT_FALSE(receiver.try_recv().has_value());
  EXPECT_TRUE(*macro_delete(*fx.app, "tidy"));
  EXPECT_FALSE(*macro_delete(*fx.app, "tidy"));
  // Three deletes, one of them successful, leave exactly one request in the channel.
  EXPECT_TRUE(receiver.try_recv().has_value());
  EXPECT_FALSE(receiver.try_recv().has_value());
  EXPECT_TRUE(fx.state->session->lock()->user_macros.empty());
}

}  // namespace
}  // namespace quillon
