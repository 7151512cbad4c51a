// What engine preparation and the language-model dispatch need of the accounts and the cloud services:
// the user's provider keys, the signed-in account's access token, the proxy's address, and the two cloud
// engines. The program answers through `builtin_cloud_services()`; tests give a recording stand-in.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cloud/hedged.h"
#include "cloud/routes.h"
#include "secrets/secret_store.h"
#include "stt/speech_engine.h"
#include "util/result.h"

namespace quillon {

inline constexpr std::string_view kCloudUnavailable = "cloud: the cloud engine is not available in this build";

class CloudServices {
 public:
  virtual ~CloudServices() = default;

  // The user's API key for `provider` ("anthropic", "openai", "elevenlabs"), looked up now: the keyring,
  // else the environment.
  virtual std::optional<std::string> provider_key(std::string_view provider) = 0;
  // The signed-in account's current access token (refreshed when about to expire), or why there is
  // none. Takes "account lock".
  virtual Result<std::string> account_access_token() = 0;
  // The base address of the cloud proxy.
  virtual std::string cloud_base_url() = 0;
  // The cloud batch engine on `route`.
  virtual Result<SharedSpeechEngine> make_cloud_batch_engine(CloudRoute route) = 0;
  // The hedged engine over a cloud and a local engine, telling `sink` when it decodes locally.
  virtual Result<SharedSpeechEngine> make_hedged_cloud_engine(SharedSpeechEngine cloud, SharedSpeechEngine local,
                                                              CloudNoticeSink sink) = 0;
};

// This build's answers: the provider keys of the program's keyring and the environment, signed out,
// and cloud engines that cannot be made (kCloudUnavailable). Lives for the whole process.
CloudServices& builtin_cloud_services();
// The same answers with the provider keys of `secrets` (which outlives them) instead of the program's
// keyring.
std::unique_ptr<CloudServices> builtin_cloud_services_on(platform::SecretStore& secrets);

}  // namespace quillon
