/*
 * Serves the cloud interface without an account or a cloud engine: a provider key is looked up in
 * the secret store held by reference, while the token and both engine calls return errors and the
 * base URL is empty.
 */
#include "preparation/cloud_services.h"

#include "ai/provider_keys.h"

namespace quillon {
namespace {

class BuiltinCloudServices final : public CloudServices {
 public:
  explicit BuiltinCloudServices(platform::SecretStore& secrets) : secrets_(secrets) {}

  // The one lookup the settings and diagnostics use too.
  std::optional<std::string> provider_key(std::string_view provider) override {
    // Qualified because the member of the same name hides the namespace's function inside this
    // class.
    return quillon::provider_key(secrets_, provider);
  }
  Result<std::string> account_access_token() override { return make_error(std::string("not signed in")); }
  std::string cloud_base_url() override { return {}; }
  Result<SharedSpeechEngine> make_cloud_batch_engine(CloudRoute) override {
    return make_error(std::string(kCloudUnavailable));
  }
  Result<SharedSpeechEngine> make_hedged_cloud_engine(SharedSpeechEngine, SharedSpeechEngine,
                                                      CloudNoticeSink) override {
    return make_error(std::string(kCloudUnavailable));
  }

 private:
  // Not owned: the store must outlive this object.
  platform::SecretStore& secrets_;
};

}  // namespace

CloudServices& builtin_cloud_services() {
  static BuiltinCloudServices services(secret_store());
  return services;
}

std::unique_ptr<CloudServices> builtin_cloud_services_on(platform::SecretStore& secrets) {
  return std::make_unique<BuiltinCloudServices>(secrets);
}

}  // namespace quillon
