// HTTP GET through libcurl, the program's one HTTP client: https with the peer's certificate and host
// name verified against the system's trust store; plain http only to a loopback host (127.0.0.0/8,
// ::1, localhost: a local server, never the network). Redirects are followed by hand (at most five,
// each target checked like the first URL, and an https request never continues over plain http).
// Bodies are capped, stalled transfers end, and a stop request ends a transfer at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "util/result.h"

namespace quillon {

struct HttpPolicy {
  // A PEM file of trusted certificates used instead of the system's (a certificate a test made).
  // Verification itself stays on. The program's configuration leaves it empty.
  std::string test_ca_file;
};

struct HttpLimits {
  std::uint64_t max_bytes = 0;  // larger bodies fail the request
  // For the whole request, redirects included; zero: no limit (a long download ends on a stall instead).
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};
  std::stop_token stop;  // a stop request ends the transfer at once with an error
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(30)};
  // The longest wait for the next byte of a response (its head or its body) before the transfer fails.
  std::chrono::milliseconds stall_timeout{std::chrono::seconds(30)};
  // A transfer that brings fewer than `slow_bytes` bytes in any `slow_window` fails: a peer that
  // trickles a byte now and then never stalls, yet would keep a download going for days.
  std::chrono::milliseconds slow_window{std::chrono::minutes(1)};
  std::uint64_t slow_bytes = 60;
};

struct HttpResponse {
  long status = 0;
  std::string body;
};

// Why `url` may not be fetched, or nullopt when it may.
std::optional<std::string> url_refusal(std::string_view url);

// The final response (any status) of a GET of `url`, or the transport error: a refused URL, a failed
// connection or TLS verification, a timeout, a stall or a transfer too slow, a body over the limit, too
// many redirects, a stop request ("request stopped: {url}").
Result<HttpResponse> http_get(std::string_view url, const HttpLimits& limits, const HttpPolicy& policy);

// What a streamed body goes to: `begin` once the final response's head is in (its announced length,
// when there is one), then `write` for every piece in order. An error from either ends the transfer
// with that error.
struct HttpBodySink {
  std::function<Status(std::optional<std::uint64_t> announced_length)> begin;
  std::function<Status(std::string_view piece)> write;
};

struct HttpStreamed {
  std::optional<std::uint64_t> announced_length;  // the Content-Length of the final response
  std::uint64_t received = 0;                     // bytes handed to the sink
};

// A GET of `url` whose successful (2xx) body streams into `sink`. Beside the errors of http_get: any
// other final status ("HTTP {status} from {url}"), an announced length over the limit, and a body that
// is not exactly its announced length. Without an announced length the body is capped at the limit.
Result<HttpStreamed> http_get_stream(std::string_view url, const HttpLimits& limits, const HttpPolicy& policy,
                                     const HttpBodySink& sink);

}  // namespace quillon
