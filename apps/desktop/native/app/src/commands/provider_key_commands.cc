/*
 * Reports where each provider's key comes from and stores or removes keys in the keyring. The
 * command bodies pass their arguments to the functions above them, which check the provider name
 * before they touch the store; the resulting status becomes the reply. No state is kept here, so
 * each status call looks the sources up again.
 */
#include "commands/provider_key_commands.h"

#include <array>

#include "ai/provider_keys.h"
#include "model/words.h"
#include "records/json_writer.h"

namespace quillon {
namespace {

Status unknown_provider(std::string_view provider) {
  return make_error("unknown provider " + std::string(provider));
}

}  // namespace

std::string provider_status(platform::SecretStore& secrets) {
  JsonWriter w;
  w.begin_object();
  // Keys in ascending order.
  for (std::string_view provider : std::array<std::string_view, 3>{"anthropic", "elevenlabs", "openai"}) {
    w.key(provider);
    if (const std::optional<KeySource> source = provider_key_source(secrets, provider)) {
      w.string_value(key_source_name(*source));
    } else {
      w.null_value();
    }
  }
  w.end_object();
  return w.take();
}

Status set_provider_key(platform::SecretStore& secrets, std::string_view provider, std::string_view key) {
  // Tested before the key, so an unknown provider with an empty key is reported as unknown.
  if (!is_provider_name(provider)) return unknown_provider(provider);
  const std::string_view trimmed = trim_white_space(key);
  if (trimmed.empty()) return make_error(std::string("empty key"));
  return secrets.set(provider, trimmed);
}

Status delete_provider_key(platform::SecretStore& secrets, std::string_view provider) {
  // Keeps entries stored under other names, such as an account's, from being deleted through this
  // command.
  if (!is_provider_name(provider)) return unknown_provider(provider);
  return secrets.remove(provider);
}

// The bodies hold the store by reference and use it at each later call.
void register_provider_key_bodies(CommandDispatcher& dispatcher, platform::SecretStore& secrets) {
  dispatcher.set_body("provider_status",
                      [&secrets](const CommandCall& call) { call.responder.resolve(provider_status(secrets)); });
  dispatcher.set_body("set_provider_key", [&secrets](const CommandCall& call) {
    call.answer(set_provider_key(secrets, call.args.text(0), call.args.text(1)));
  });
  dispatcher.set_body("delete_provider_key", [&secrets](const CommandCall& call) {
    call.answer(delete_provider_key(secrets, call.args.text(0)));
  });
}

}  // namespace quillon
