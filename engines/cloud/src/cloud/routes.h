// How the cloud engines reach the speech service: the batch engine per utterance, the realtime socket
// per live take. A route carries a credential; nothing here writes one to a log.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "util/result.h"

namespace quillon {

// The signed-in account's access token, fetched afresh (and refreshed when it is about to expire) on
// every call; an error text when signed out. Copies share the account they read.
using AccessTokenSource = std::function<Result<std::string>()>;

// Straight to the speech service with the user's own key.
struct CloudDirect {
  std::string api_key;
};
// Through the cloud proxy, with a token asked for per request and never kept.
struct CloudProxy {
  std::string base_url;
  AccessTokenSource token_source;
};
using CloudRoute = std::variant<CloudDirect, CloudProxy>;

// The realtime socket with the user's own key.
struct RealtimeByok {
  std::string api_key;
};
// The realtime socket with a token.
struct RealtimeToken {
  std::string token;
};
// The realtime socket through the cloud proxy.
struct RealtimeManaged {
  std::string base_url;
  std::string token;
};
using RealtimeRoute = std::variant<RealtimeByok, RealtimeToken, RealtimeManaged>;

// "byok", "token" or "managed": how the route appears in log lines.
std::string_view realtime_route_label(const RealtimeRoute& route);

}  // namespace quillon
