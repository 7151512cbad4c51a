// The one dispatcher of the front end's command calls. It finds the command by its exact name (any
// other name it declines, and the shell answers "Command {name} not found"), refuses a command the
// calling window may not use ("command {name} is not allowed in window {label}"), decodes the
// arguments the table lists, in order, from the call's JSON object (a key given twice is refused;
// keys the command does not read are ignored), and runs the command's body, which answers the call
// once through its responder. A command without a body answers "{name} is not available yet" once its
// arguments decoded.
//
// Argument failures, each answered before the body runs:
//   "command {name} missing required key {key}"
//   "invalid args `{key}` for command `{name}`: {the JSON reader's text}"
//   "invalid args for command `{name}`: {the JSON reader's text}"   (the call's text is no JSON object)
//
// Synchronous commands run inside dispatch(), on the shell's main thread. Asynchronous ones (the
// table's Async mode) move the call into a task on a `ql-command` worker of the application, which
// decodes, runs and answers there; the application joins those workers at exit, before the shell goes.
//
// The program gives the bodies (program/command_bodies.cc):
//
//   dispatcher.set_body("get_doc", [](const CommandCall& call) { call.answer_json(get_doc(call.app)); });
//   dispatcher.set_body("delete_session", [](const CommandCall& call) {
//     call.answer(delete_session(call.app, call.args.text(0)));
//   });
//   dispatcher.set_object_reader("template_create", object_reader(&read_template_slots));
//   dispatcher.set_body("template_create", [](const CommandCall& call) {
//     call.answer(template_create(call.app, call.args.text(0),
//                                 call.args.object<std::vector<TemplateSlot>>(1)));
//   });
#pragma once

#include <any>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "app/application.h"
#include "commands/command_table.h"
#include "shell/shell.h"
#include "util/result.h"

namespace quillon {

// The decoded arguments of one call, by their place in the table's argument list.
class CommandArgs {
 public:
  using Value = std::variant<std::monostate, std::string, std::uint64_t, bool, std::any>;

  const std::string& text(std::size_t index) const { return std::get<std::string>(values_.at(index)); }
  std::uint64_t integer(std::size_t index) const { return std::get<std::uint64_t>(values_.at(index)); }
  bool flag(std::size_t index) const { return std::get<bool>(values_.at(index)); }
  // The object argument as its reader made it (nlohmann::json when the command has no reader).
  template <class T>
  const T& object(std::size_t index) const {
    return std::any_cast<const T&>(std::get<std::any>(values_.at(index)));
  }

  void set(std::size_t index, Value value) { values_.at(index) = std::move(value); }

 private:
  std::array<Value, kMaxCommandArgs> values_;
};

// What a body receives: the application, the shell's windows, the calling window's label, the
// command's name and decoded arguments, and the call's responder. The references stay valid while the
// body runs; a body that answers later moves the responder out (the window label and arguments it
// needs then, it copies).
struct CommandCall {
  const Application& app;
  platform::Shell& shell;
  std::string_view window_label;
  std::string_view command;
  const CommandArgs& args;
  platform::CommandResponder& responder;
  // Asked to stop when the application shuts down (asynchronous commands); never for synchronous ones.
  std::stop_token stop;

  // `null`, or the error text.
  void answer(const Status& done) const;
  // `true` or `false`, or the error text.
  void answer(const Result<bool>& flag) const;
  // The JSON text of the value, or the error text.
  void answer_json(const Result<std::string>& json) const;
};

using CommandBody = std::function<void(const CommandCall&)>;
// Reads a command's object argument into `out`; its error text follows "invalid args `{key}` for
// command `{name}`: ".
using ObjectReader = std::function<Status(const nlohmann::json& value, std::any& out)>;

// An ObjectReader over a record reader of the records' form.
template <class T>
ObjectReader object_reader(Result<T> (*read)(const nlohmann::json&)) {
  return [read](const nlohmann::json& value, std::any& out) -> Status {
    Result<T> record = read(value);
    if (!record) return make_error(record.error());
    out = std::move(record).value();
    return ok_status();
  };
}

class CommandDispatcher {
 public:
  // `app` and `shell` outlive the dispatcher and its workers' tasks.
  CommandDispatcher(const Application& app, platform::Shell& shell);

  // Before the dispatcher is installed: gives the command `name` its body, or the reader of its
  // object argument. False, with nothing changed, for a name the table does not have.
  bool set_body(std::string_view name, CommandBody body);
  bool set_object_reader(std::string_view name, ObjectReader reader);

  // The shell's command handler (platform::CommandHandler): false for a name not in the table, with
  // the responder left unanswered; true otherwise, the call answered or to be answered by its task.
  bool dispatch(std::string_view window_label, std::string_view command, std::string_view args_json,
                platform::CommandResponder& responder) const;

 private:
  struct Entry {
    CommandBody body;  // empty: not available yet
    ObjectReader read_object;
  };

  static void run(const Application& app, platform::Shell& shell, const CommandSpec& spec, const Entry& entry,
                  std::string_view window_label, std::string_view args_json, platform::CommandResponder& responder,
                  std::stop_token stop);

  const Application& app_;
  platform::Shell& shell_;
  std::array<Entry, kCommandCount> entries_;
};

}  // namespace quillon
