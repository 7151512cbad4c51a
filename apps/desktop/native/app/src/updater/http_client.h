// HTTPS GET through libcurl for the updater: the peer's certificate and host name are always verified
// against the system's trust store, redirects are followed by hand (at most five, each target checked
// like the first URL), and bodies are capped. Plain http is refused, except to 127.0.0.1 when a test
// explicitly allows it.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "util/result.h"

namespace quillon {

// Relaxations for tests only; the program's configuration leaves both unset.
struct HttpPolicy {
  // Allows http:// URLs whose host is 127.0.0.1 (a local test server).
  bool test_allow_loopback_http = false;
  // A PEM file of trusted certificates used instead of the system's (a certificate a test made).
  // Verification itself stays on.
  std::string test_ca_file;
};

struct HttpLimits {
  std::size_t max_bytes = 0;  // larger bodies fail the request
  std::chrono::seconds timeout{60};  // for the whole request, redirects included
  std::stop_token stop;  // a stop request ends the transfer at once with an error
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Why `url` may not be fetched under `policy`, or nullopt when it may.
std::optional<std::string> url_refusal(std::string_view url, const HttpPolicy& policy);

// The final response (any status) of a GET of `url`, or the transport error: a refused URL, a failed
// connection or TLS verification, a timeout, a body over the limit, too many redirects, a stop request
// ("request stopped: {url}").
Result<HttpResponse> http_get(std::string_view url, const HttpLimits& limits, const HttpPolicy& policy);

}  // namespace quillon
