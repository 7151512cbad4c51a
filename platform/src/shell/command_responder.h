// One command call from a window's script, answered exactly once: with a JSON value (the script's
// Promise resolves) or an error text (it rejects, and the front end shows the text unchanged).
//
// The shell makes one responder per call and hands it to the command handler. The handler answers
// before it returns, or moves the responder into a task that answers later from any thread; the shell
// carries the answer to its main thread. A responder dropped unanswered answers
// "command {name} was not answered", so no call of a script waits for ever. Answers after the first are
// ignored.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <utility>

namespace quillon::platform {

// What a window's script receives for a command: a JSON value, or an error text.
struct CommandReply {
  bool ok = true;
  std::string json_or_error;  // JSON text when ok, else the error text
};

class CommandResponder {
 public:
  // `deliver` receives the one answer, on whatever thread answered.
  using Deliver = std::function<void(CommandReply)>;

  CommandResponder() = default;
  CommandResponder(std::string command, Deliver deliver) : command_(std::move(command)), deliver_(std::move(deliver)) {}
  CommandResponder(CommandResponder&& other) noexcept
      : command_(std::move(other.command_)), deliver_(std::exchange(other.deliver_, nullptr)) {}
  CommandResponder& operator=(CommandResponder&& other) noexcept {
    if (this != &other) {
      drop();
      command_ = std::move(other.command_);
      deliver_ = std::exchange(other.deliver_, nullptr);
    }
    return *this;
  }
  CommandResponder(const CommandResponder&) = delete;
  CommandResponder& operator=(const CommandResponder&) = delete;
  ~CommandResponder() { drop(); }

  // The call's command name, as the script sent it.
  std::string_view command() const { return command_; }
  // True until the first answer.
  bool pending() const { return static_cast<bool>(deliver_); }

  void answer(CommandReply reply) {
    Deliver deliver = std::exchange(deliver_, nullptr);
    if (deliver) deliver(std::move(reply));
  }
  void resolve(std::string json) { answer({true, std::move(json)}); }
  void reject(std::string error) { answer({false, std::move(error)}); }

 private:
  void drop() {
    if (pending()) reject("command " + command_ + " was not answered");
  }

  std::string command_;
  Deliver deliver_;
};

// The one dispatcher of command calls. Returns true when it took the call: it has answered through
// the responder or will answer later. False leaves the responder unanswered to the shell, which
// rejects the call with "Command {name} not found".
using CommandHandler = std::function<bool(std::string_view window_label, std::string_view command,
                                          std::string_view args_json, CommandResponder& responder)>;

}  // namespace quillon::platform
