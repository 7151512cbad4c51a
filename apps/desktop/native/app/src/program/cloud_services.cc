#include "preparation/cloud_services.h"

namespace quillon {
namespace {

class BuiltinCloudServices final : public CloudServices {
 public:
  std::optional<std::string> provider_key(std::string_view) override { return std::nullopt; }
  Result<std::string> account_access_token() override { return make_error(std::string("not signed in")); }
  std::string cloud_base_url() override { return {}; }
  Result<SharedSpeechEngine> make_cloud_batch_engine(CloudRoute) override {
    return make_error(std::string(kCloudUnavailable));
  }
  Result<SharedSpeechEngine> make_hedged_cloud_engine(SharedSpeechEngine, SharedSpeechEngine,
                                                      CloudNoticeSink) override {
    return make_error(std::string(kCloudUnavailable));
  }
};

}  // namespace

CloudServices& builtin_cloud_services() {
  static BuiltinCloudServices services;
  return services;
}

}  // namespace quillon
