/*
 * Tests the command table and the dispatcher through a rig that makes calls as a window would and
 * counts the answers. Several tests install no bodies, so a call that passes lookup, window check
 * and decoding ends in "is not available yet", and that text is the proof that the earlier steps
 * succeeded. The others install bodies to look at decoded values, worker threads, and calls
 * answered twice or not at all. Tests that read the answer count join the workers first, so that
 * late answers are included.
 */
#include "commands/dispatcher.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <future>
#include <set>
#include <string>
#include <vector>

#include "app_base_testing/app_fixture.h"
#include "app_testing/command_rig.h"

namespace quillon {
namespace {

using platform::CommandReply;

// An argument object that decodes for `spec`.
std::string valid_args(const CommandSpec& spec) {
  // Built from the table's own argument list, so a command added there is covered without a change
  // here. An empty object is enough for an Object argument as long as the command has no reader to
  // judge its form.
  nlohmann::json args = nlohmann::json::object();
  for (const CommandArg& arg : spec.args()) {
    switch (arg.kind) {
      case ArgKind::Text: args[std::string(arg.key)] = "x"; break;
      case ArgKind::Integer: args[std::string(arg.key)] = 7; break;
      case ArgKind::Bool: args[std::string(arg.key)] = true; break;
      case ArgKind::Object: args[std::string(arg.key)] = nlohmann::json::object(); break;
    }
  }
  return args.dump();
}

TEST(CommandTable, NamesAreFoundByTheirExactBytesOnly) {
  std::set<std::string_view> async;
  for (std::size_t i = 0; i < kCommandTable.size(); ++i) {
    // Comparing with the row number, not just with "found", shows that the length index leads back
    // to the same row.
    EXPECT_EQ(find_command(kCommandTable[i].name), i) << kCommandTable[i].name;
    if (kCommandTable[i].mode == CommandMode::Async) async.insert(kCommandTable[i].name);
  }
  // Pins which commands leave the main thread: changing a mode in the table has to be repeated
  // here.
  EXPECT_THAT(async, ::testing::UnorderedElementsAre("request_mic_access", "region_action", "account_request_code",
                                                     "account_verify_code", "account_status"));
  using namespace std::string_view_literals;
  // Near misses: another case, a trailing space, a hyphen, nothing, a prefix, one byte more than
  // the longest name, and a trailing NUL. The sv suffix matters for the last one: it keeps the NUL
  // and gives 8 bytes, where a plain C string would end at "get_doc" and be found.
  for (std::string_view miss : {"Get_doc"sv, "get_doc "sv, "get-doc"sv, ""sv, "get_do"sv,
                                "open_input_monitoring_settings_"sv, "get_doc\0"sv})
    EXPECT_EQ(find_command(miss), std::nullopt) << miss;
}

TEST(CommandDispatcher, EveryCommandRoutesAndIsAnsweredOnce) {
  test::AppFixture fixture;
  test::CommandRig rig(*fixture.app, /*program_bodies=*/false);
  // Covers synchronous and asynchronous rows alike, since both kinds reach the same "not available
  // yet" answer.
  for (const CommandSpec& spec : kCommandTable) {
    const CommandReply reply = rig.call(spec.name, valid_args(spec));
    EXPECT_FALSE(reply.ok) << spec.name;
    EXPECT_EQ(reply.json_or_error, std::string(spec.name) + " is not available yet");
  }
  // A reply can arrive while its worker is still finishing. Joining first means that a second
  // answer from such a worker would show in the count.
  fixture.app->join_workers();
  EXPECT_EQ(rig.answers.load(), static_cast<int>(kCommandCount));
}

TEST(CommandDispatcher, UnknownNamesAreTheShellsNotFound) {
  test::AppFixture fixture;
  test::CommandRig rig(*fixture.app, /*program_bodies=*/false);
  for (std::string_view name : {"Get_doc", "get_doc ", "get-doc"}) {
    // Getting the same text from both windows shows that the name is looked up before the window
    // is checked; in the other order the pill would be told that the command is not allowed.
    for (std::string_view label : {"main", "pill"}) {
      const CommandReply reply = rig.call(name, "{}", label);
      EXPECT_FALSE(reply.ok);
      EXPECT_EQ(reply.json_or_error, "Command " + std::string(name) + " not found");
    }
  }
}

TEST(CommandDispatcher, ArgumentsDecodeStrictlyInTableOrder) {
  test::AppFixture fixture;
  test::CommandRig rig(*fixture.app, /*program_bodies=*/false);
  struct Case {
    const char* command;
    const char* args;
    const char* answer;
  };
  // Failures while parsing the whole text carry a line and column; a value of the wrong type does
  // not, because it is checked after parsing has ended. In the repeated `id` case, column 16 is
  // the closing quote of the second key, so the call is refused before the second value is read.
  // Table order shows in docard_save_macro, where `id` is listed first, and in global_set, which
  // accepts its keys in another order.
  const Case cases[] = {
      {"delete_session", "{}", "command delete_session missing required key id"},
      {"retry_t3", R"({"seq":-1})", "invalid args `seq` for command `retry_t3`: invalid value: integer `-1`, expected u64"},
      {"retry_t3", R"({"seq":2.5})",
       "invalid args `seq` for command `retry_t3`: invalid type: floating point `2.5`, expected u64"},
      {"retry_t3", R"({"seq":"7"})", "invalid args `seq` for command `retry_t3`: invalid type: string \"7\", expected u64"},
      {"retry_t3", R"({"seq":7})", "retry_t3 is not available yet"},
      {"global_set", R"({"name":"a","content":"b","share_ok":true})", "command global_set missing required key shareOk"},
      {"global_set", R"({"name":"a","content":3,"shareOk":true})",
       "invalid args `content` for command `global_set`: invalid type: integer `3`, expected a string"},
      {"global_set", R"({"shareOk":true,"content":"b","name":"a"})", "global_set is not available yet"},
      {"set_settings", R"({"new_settings":{}})", "command set_settings missing required key newSettings"},
      {"pill_set_card_open", R"({"open":"yes"})",
       "invalid args `open` for command `pill_set_card_open`: invalid type: string \"yes\", expected a boolean"},
      {"docard_save_macro", R"({"name":"m"})", "command docard_save_macro missing required key id"},
      // Keys a command does not read are ignored, by commands with and without arguments.
      {"docard_cancel", R"({"id":3,"extra":[1,{"deep":null}]})", "docard_cancel is not available yet"},
      {"get_doc", R"({"anything":"at all"})", "get_doc is not available yet"},
      // A key given twice is refused, read by the command or not.
      {"delete_session", R"({"id":"s-1","id":"s-2"})",
       "invalid args `id` for command `delete_session`: duplicate field `id` at line 1 column 16"},
      {"get_doc", R"({"a":{"b":1,"b":2}})",
       "invalid args `a` for command `get_doc`: duplicate field `b` at line 1 column 15"},
      {"get_doc", "[1]", "invalid args for command `get_doc`: invalid type: sequence, expected a map at line 1 column 0"},
      {"get_doc", R"({"a":1)", "invalid args for command `get_doc`: EOF while parsing an object at line 1 column 6"},
      // An asynchronous command decodes on its worker, with the same texts.
      {"region_action", R"({"name":"r"})", "command region_action missing required key action"},
  };
  for (const Case& c : cases) {
    const CommandReply reply = rig.call(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.command << " " << c.args;
    EXPECT_EQ(reply.json_or_error, c.answer) << c.command << " " << c.args;
  }
}

TEST(CommandDispatcher, BodiesReceiveTheDecodedCall) {
  test::AppFixture fixture;
  test::CommandRig rig(*fixture.app, /*program_bodies=*/false);
  // Stores a std::size_t, and the body below must ask for exactly that type, because std::any_cast
  // does not convert between integer types.
  ASSERT_TRUE(rig.dispatcher.set_object_reader("template_create", [](const nlohmann::json& value, std::any& out) {
    if (!value.is_array()) return Status(make_error("slots must be a list"));
    out = value.size();
    return ok_status();
  }));
  // The list built here has the label first, so the expected "main" also shows which window the
  // rig uses when none is given.
  ASSERT_TRUE(rig.dispatcher.set_body("template_create", [](const CommandCall& call) {
    call.answer_json(nlohmann::json{call.window_label, call.command, call.args.text(0),
                                    call.args.object<std::size_t>(1)}
                         .dump());
  }));
  ASSERT_TRUE(rig.dispatcher.set_body("docard_save_macro", [](const CommandCall& call) {
    call.answer_json(nlohmann::json{call.args.integer(0), call.args.text(1)}.dump());
  }));
  // A name outside the table is refused with false, which is why the calls above are asserted: a
  // misspelt name would otherwise only show up later as a missing body.
  EXPECT_FALSE(rig.dispatcher.set_body("no_such_command", [](const CommandCall&) {}));

  EXPECT_EQ(rig.call("template_create", R"({"name":"t","slots":[1,2,3]})").json_or_error, R"(["main","template_create","t",3])");
  EXPECT_EQ(rig.call("template_create", R"({"name":"t","slots":{}})").json_or_error,
            "invalid args `slots` for command `template_create`: slots must be a list");
  // The number is 2^64 - 1, the largest value the argument can hold; a detour through a signed
  // integer or a double would change it. The keys come in reverse, yet integer(0) is still `id`,
  // as places follow the table.
  EXPECT_EQ(rig.call("docard_save_macro", R"({"name":"m","id":18446744073709551615})").json_or_error,
            R"([18446744073709551615,"m"])");
}

TEST(CommandDispatcher, WindowsCallOnlyTheCommandsTheirViewsUse) {
  test::AppFixture fixture;
  test::CommandRig rig(*fixture.app, /*program_bodies=*/false);
  struct Case {
    const char* label;
    const char* command;
    bool allowed;
  };
  // The label edge cases: "region-" with nothing after it still counts as a region card, "regions"
  // lacks the hyphen, and "Main" and "main " show that neither case nor spaces are forgiven.
  const Case cases[] = {
      {"main", "delete_session", true},       {"main", "region_action", true},
      {"main", "guide_dock", true},           {"pill", "get_settings", true},
      {"pill", "docard_apply", true},         {"pill", "docard_cancel", true},
      {"pill", "pill_lens_restart", true},    {"pill", "pill_handoff", true},
      {"pill", "pill_send", true},            {"pill", "pill_discard", true},
      {"pill", "pill_command", true},         {"pill", "pill_set_card_open", true},
      {"pill", "get_doc", false},             {"pill", "docard_retry", false},
      {"pill", "set_settings", false},        {"guide", "guide_dock", true},
      {"guide", "guide_popout", false},       {"guide", "get_settings", false},
      {"region-notes", "region_card_state", true}, {"region-notes", "region_action", true},
      {"region-", "region_card_state", true}, {"region-notes", "regions_list", false},
      {"regions", "region_action", false},    {"lab", "get_settings", false},
      {"", "get_doc", false},                 {"Main", "get_doc", false},
      {"main ", "get_doc", false},
  };
  for (const Case& c : cases) {
    // Dereferenced without a check, so each command in the list above has to exist in the table.
    const CommandSpec& spec = kCommandTable[*find_command(c.command)];
    // The arguments are valid on purpose: an allowed call then ends in "not available yet", and
    // decoding cannot produce an error that hides the window's decision.
    const CommandReply reply = rig.call(c.command, valid_args(spec), c.label);
    const std::string refusal =
        "command " + std::string(c.command) + " is not allowed in window " + std::string(c.label);
    // Compares two truths, so it fails both when a forbidden call gets through and when an allowed
    // one is refused.
    EXPECT_EQ(reply.json_or_error == refusal, !c.allowed) << c.label << " " << c.command << ": " << reply.json_or_error;
    // Asks the rule directly as well, which separates a wrong rule from a dispatcher that does not
    // apply it.
    EXPECT_EQ(command_allowed_in_window(c.command, c.label), c.allowed) << c.label << " " << c.command;
  }
  // The window is checked before the arguments.
  EXPECT_EQ(rig.call("delete_session", "{", "pill").json_or_error,
            "command delete_session is not allowed in window pill");
}

TEST(CommandDispatcher, AsynchronousCommandsAnswerFromCommandWorkersInAnyOrder) {
  test::AppFixture fixture;
  test::CommandRig rig(*fixture.app, /*program_bodies=*/false);
  // Holds back whichever body starts first until the other call has answered, which forces the two
  // to overlap without any sleeping.
  std::promise<void> gate;
  std::shared_future<void> opened = gate.get_future().share();
  std::promise<void> quick_answered;
  std::atomic<int> started{0};
  // The body refers to this test's locals, so both tasks have to end before the test returns;
  // join_workers() at the end waits for that.
  rig.dispatcher.set_body("account_status", [&](const CommandCall& call) {
    // Linux limits a thread name to 16 bytes with its terminator, so "ql-command" fits whole.
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    // fetch_add returns the value before the addition, so exactly one body sees 0, no matter which
    // call's worker gets there first.
    const bool first = started.fetch_add(1) == 0;
    if (first) opened.wait();
    call.answer_json(nlohmann::json{{"thread", name}}.dump());
    // Set after the answer, so the waiting test knows that the quick call has replied. Only one
    // body may reach this line, as setting a promise twice throws.
    if (!first) quick_answered.set_value();
  });

  std::future<CommandReply> one = rig.call_later("account_status");
  std::future<CommandReply> two = rig.call_later("account_status");
  // One call has answered while the other still runs; then the other answers too.
  quick_answered.get_future().wait();
  gate.set_value();
  // Either future may belong to the call that was held back, so both are expected to give the same
  // reply.
  for (std::future<CommandReply>* answer : {&one, &two}) {
    const CommandReply reply = answer->get();
    EXPECT_TRUE(reply.ok);
    EXPECT_EQ(reply.json_or_error, R"({"thread":"ql-command"})");
  }
  fixture.app->join_workers();
  EXPECT_EQ(rig.answers.load(), 2);
}

TEST(CommandDispatcher, ACallLeftUnansweredIsAnsweredOnce) {
  test::AppFixture fixture;
  test::CommandRig rig(*fixture.app, /*program_bodies=*/false);
  // One synchronous and one asynchronous command return without answering, so the fallback answer
  // is tested on the main thread and on a worker.
  rig.dispatcher.set_body("pill_send", [](const CommandCall&) {});
  rig.dispatcher.set_body("region_action", [](const CommandCall&) {});
  // The second answer contradicts the first, so the reply shows which of them counted.
  rig.dispatcher.set_body("ax_status", [](const CommandCall& call) {
    call.answer(Result<bool>(true));
    call.answer(Result<bool>(false));
  });
  EXPECT_EQ(rig.call("pill_send").json_or_error, "command pill_send was not answered");
  EXPECT_EQ(rig.call("region_action", R"({"name":"r","action":"focus"})").json_or_error,
            "command region_action was not answered");
  EXPECT_EQ(rig.call("ax_status").json_or_error, "true");
  fixture.app->join_workers();
  // Three calls give three answers, although the bodies answered zero, zero and two times: the
  // silent calls were each answered for them, and the repeated answer was dropped.
  EXPECT_EQ(rig.answers.load(), 3);
}

}  // namespace
}  // namespace quillon
