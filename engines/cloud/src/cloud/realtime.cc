/*
 * Supplies realtime services whose opener refuses each connection with one fixed error.
 */
#include "cloud/realtime.h"

#include <string>
#include <utility>

namespace quillon {
namespace {

class UnavailableOpener final : public RealtimeOpener {
 public:
  Result<std::unique_ptr<RealtimeConnection>> open() override { return make_error(std::string(kRealtimeUnavailable)); }
  Result<std::unique_ptr<RealtimeConnection>> await_session_started(std::unique_ptr<RealtimeConnection>,
                                                                    std::chrono::milliseconds) override {
    return make_error(std::string(kRealtimeUnavailable));
  }
  // Neither method above yields a connection, so a caller that stops at their errors does not get
  // here.
  std::unique_ptr<RealtimeStream> make_stream(std::unique_ptr<RealtimeConnection>, RealtimeStreamSettings) override {
    return nullptr;
  }
};

}  // namespace

const RealtimeServices& program_realtime_services() {
  // Built on the first call and shared by reference afterwards. The pump and arbiter are empty
  // functions, which throw std::bad_function_call if called, so test them first.
  static const RealtimeServices services{
      .make_opener = [](RealtimeRequest) -> std::shared_ptr<RealtimeOpener> {
        return std::make_shared<UnavailableOpener>();
      },
      .spawn_pump = {},
      .make_arbiter = {},
  };
  return services;
}

}  // namespace quillon
