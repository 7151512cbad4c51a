/*
 * Takes a front-end call from its name to its answer. dispatch() looks the name up, checks the
 * window, then calls run() either in place or inside a worker task; run() decodes the arguments
 * and hands them to the command's body. Decoding parses the whole JSON object first and then takes
 * the listed arguments in table order, stopping at the first failure. Bodies and object readers
 * sit in an array indexed by table row, which dispatch() reads without a lock, so they have to be
 * set before calls arrive.
 */
#include "commands/dispatcher.h"

#include "records/json_reader.h"
#include "records/json_value_reader.h"

namespace quillon {
namespace {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + std::string(reason);
}

// The call's arguments as one JSON object, read strictly: a key given twice is refused.
Result<nlohmann::json> read_call_object(std::string_view command, std::string_view args_json) {
  JsonReader r(args_json);
  // The key and the flag are declared outside the try so that the catch can still name the member
  // being read.
  std::string key;
  bool in_member = false;
  try {
    if (r.peek_token() != '{') r.fail_invalid_type("a map");
    r.open_container();
    nlohmann::json object = nlohmann::json::object();
    bool first = true;
    while (r.next_key(first, key)) {
      // True from the moment a key is read until its value is stored. An error inside the value of
      // `a`, however deep, is therefore reported against `a`, while a missing closing brace after
      // `{"a":1` gets the text without a key.
      in_member = true;
      // Tested before the value is read, because emplace would quietly keep the first value and
      // drop the second.
      if (object.contains(key)) r.fail("duplicate field `" + key + "`");
      r.read_colon();
      nlohmann::json value = read_json_tree(r);
      object.emplace(key, std::move(value));
      in_member = false;
    }
    r.close_object();
    r.finish();
    return object;
  } catch (JsonError& e) {
    if (in_member) return make_error(invalid_args_text(key, command, e.message));
    return make_error("invalid args for command `" + std::string(command) + "`: " + e.message);
  }
}

template <class T>
Status decode_scalar_arg(const nlohmann::json& value, const CommandArg& arg, std::string_view command,
                         CommandArgs& out, std::size_t index) {
  Result<T> read = parse_json_value<T>(value);
  if (!read) return make_error(invalid_args_text(arg.key, command, read.error()));
  // Naming the alternative stores exactly the type that the CommandArgs getters ask std::get for;
  // a different one would make them throw.
  out.set(index, CommandArgs::Value(std::in_place_type<T>, std::move(read).value()));
  return ok_status();
}

Status decode_command_args(const CommandSpec& spec, std::string_view args_json, const ObjectReader& read_object,
                           CommandArgs& out) {
  QUILLON_TRY_ASSIGN(const nlohmann::json object, read_call_object(spec.name, args_json));
  for (std::size_t index = 0; index < spec.arg_count; ++index) {
    const CommandArg& arg = spec.arg_list[index];
    const auto found = object.find(arg.key);
    if (found == object.end())
      return make_error("command " + std::string(spec.name) + " missing required key " + std::string(arg.key));
    switch (arg.kind) {
      case ArgKind::Text:
        QUILLON_TRY(decode_scalar_arg<std::string>(*found, arg, spec.name, out, index));
        break;
      case ArgKind::Integer:
        QUILLON_TRY(decode_scalar_arg<std::uint64_t>(*found, arg, spec.name, out, index));
        break;
      case ArgKind::Bool:
        QUILLON_TRY(decode_scalar_arg<bool>(*found, arg, spec.name, out, index));
        break;
      case ArgKind::Object: {
        // Starts as a copy of the JSON, which is what the body gets when the command has no
        // reader. A reader that succeeds without assigning `out` also leaves the JSON there, and
        // object<T>() with another T then throws std::bad_any_cast.
        std::any record = *found;
        if (read_object) {
          if (Status read = read_object(*found, record); !read)
            return make_error(invalid_args_text(arg.key, spec.name, read.error()));
        }
        out.set(index, CommandArgs::Value(std::in_place_type<std::any>, std::move(record)));
        break;
      }
    }
  }
  return ok_status();
}

}  // namespace

void CommandCall::answer(const Status& done) const {
  // Success has no value to carry, so it is sent as JSON null. resolve() is given JSON text
  // throughout, reject() the plain error text.
  if (done) {
    responder.resolve("null");
  } else {
    responder.reject(done.error());
  }
}

void CommandCall::answer(const Result<bool>& flag) const {
  if (flag) {
    responder.resolve(*flag ? "true" : "false");
  } else {
    responder.reject(flag.error());
  }
}

void CommandCall::answer_json(const Result<std::string>& json) const {
  if (json) {
    // Passed on as it stands, so the caller must already have serialized it: a bare word needs its
    // JSON quotes.
    responder.resolve(*json);
  } else {
    responder.reject(json.error());
  }
}

CommandDispatcher::CommandDispatcher(const Application& app, platform::Shell& shell) : app_(app), shell_(shell) {}

bool CommandDispatcher::set_body(std::string_view name, CommandBody body) {
  const std::optional<std::size_t> index = find_command(name);
  if (!index) return false;
  // A second call for the same name replaces the earlier body.
  entries_[*index].body = std::move(body);
  return true;
}

bool CommandDispatcher::set_object_reader(std::string_view name, ObjectReader reader) {
  const std::optional<std::size_t> index = find_command(name);
  if (!index) return false;
  entries_[*index].read_object = std::move(reader);
  return true;
}

bool CommandDispatcher::dispatch(std::string_view window_label, std::string_view command, std::string_view args_json,
                                 platform::CommandResponder& responder) const {
  const std::optional<std::size_t> index = find_command(command);
  if (!index) return false;
  const CommandSpec& spec = kCommandTable[*index];
  // Comes before any look at the arguments, so a call from the wrong window gets this refusal even
  // when its JSON is malformed.
  if (!command_allowed_in_window(spec.name, window_label)) {
    responder.reject("command " + std::string(spec.name) + " is not allowed in window " + std::string(window_label));
    return true;
  }
  if (spec.mode == CommandMode::Sync) {
    run(app_, shell_, spec, entries_[*index], window_label, args_json, responder, {});
    return true;
  }
  // A worker that cannot start (the application is shutting down) drops the call, which answers that
  // it was not answered.
  (void)app_.workers().start(
      "ql-command", "cannot start a command worker",
      [&app = app_, &shell = shell_, &spec, entry = entries_[*index], label = std::string(window_label),
       args = std::string(args_json), responder = std::move(responder)](std::stop_token stop) mutable {
        // The task owns its label, arguments, entry and responder, since the caller's views need
        // not last once dispatch() has returned. The table row is static and the application and
        // shell outlive the task, so those stay references. The lambda is mutable because run()
        // takes the responder by non-const reference.
        run(app, shell, spec, entry, label, args, responder, std::move(stop));
      });
  return true;
}

void CommandDispatcher::run(const Application& app, platform::Shell& shell, const CommandSpec& spec,
                            const Entry& entry, std::string_view window_label, std::string_view args_json,
                            platform::CommandResponder& responder, std::stop_token stop) {
  // Lives in this frame, and CommandCall only refers to it, so the decoded values are gone once
  // run() returns.
  CommandArgs args;
  // Decoding precedes the check for a body, so a command without one still reports bad arguments:
  // retry_t3 with seq -1 is told about the integer, with seq 7 that it is not available yet.
  if (Status decoded = decode_command_args(spec, args_json, entry.read_object, args); !decoded) {
    responder.reject(decoded.error());
    return;
  }
  if (!entry.body) {
    responder.reject(std::string(spec.name) + " is not available yet");
    return;
  }
  entry.body(CommandCall{app, shell, window_label, spec.name, args, responder, std::move(stop)});
}

}  // namespace quillon
