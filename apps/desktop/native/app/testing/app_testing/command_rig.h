// The command dispatcher over a display-free shell, called the way the shells call it: tests make a
// window's command calls and wait for each one's answer (a later answer from a `ql-command` worker
// too), and count every answer given.
#pragma once

#include <atomic>
#include <future>
#include <memory>
#include <string_view>

#include "app/application.h"
#include "commands/dispatcher.h"
#include "program/command_bodies.h"
#include "shell/shell_rules.h"
#include "shell_testing/headless_test_shell.h"

namespace quillon::test {

struct CommandRig {
  // With the program's bodies, or with none (every command then answers that it is not available yet).
  explicit CommandRig(const Application& app, bool program_bodies = true) : dispatcher(app, shell) {
    if (program_bodies) register_command_bodies(dispatcher);
  }

  // Calls `command` as the script of window `label` would; the future holds the call's one answer.
  std::future<platform::CommandReply> call_later(std::string_view command, std::string_view args_json = "{}",
                                                 std::string_view label = "main") {
    auto answer = std::make_shared<std::promise<platform::CommandReply>>();
    std::future<platform::CommandReply> future = answer->get_future();
    platform::run_command_call(
        [this](std::string_view window, std::string_view name, std::string_view args,
               platform::CommandResponder& responder) { return dispatcher.dispatch(window, name, args, responder); },
        label, command, args_json, [this, answer](platform::CommandReply reply) {
          answers.fetch_add(1);
          answer->set_value(std::move(reply));
        });
    return future;
  }

  // The same, waited for.
  platform::CommandReply call(std::string_view command, std::string_view args_json = "{}",
                              std::string_view label = "main") {
    return call_later(command, args_json, label).get();
  }

  platform::HeadlessTestShell shell;
  CommandDispatcher dispatcher;
  std::atomic<int> answers{0};  // every answer given, of every call
};

}  // namespace quillon::test
