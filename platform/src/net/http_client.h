// HTTP through libcurl, the program's one HTTP client: https with the peer's certificate and host
// name verified against the system's trust store; plain http only to a loopback host (127.0.0.0/8,
// ::1, localhost: a local server, never the network). GET follows redirects by hand (at most five,
// each target checked like the first URL, and an https request never continues over plain http);
// POST follows none. Bodies are capped, stalled transfers end, and a stop request ends a transfer at
// once. A PEM file named by the process environment's QUILLON_CA_FILE adds its certificates to the
// trusted ones (a company's TLS proxy, a local test peer); nothing switches verification off.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// How a request that got no reply failed, told by libcurl's code.
enum class HttpFailureKind : std::uint8_t {
  Refused,   // the URL is not one this client fetches
  Resolve,   // the host name could not be looked up
  Connect,   // no connection to the host
  Tls,       // the TLS handshake or the peer's certificate failed
  Timeout,   // the request's time-out ran out
  Transfer,  // sending the request or reading the reply failed
  TooLarge,  // the reply body is over the limit
  Stopped,   // a stop request ended it
  Other,
};

struct HttpFailure {
  HttpFailureKind kind = HttpFailureKind::Other;
  // The description: "request timed out: {url}" for a time-out, "request stopped: {url}", "response
  // from {url} is larger than {n} bytes", libcurl's words otherwise.
  std::string text;
  long status = 0;  // the reply's status when its head had come in (a body over the limit)

  bool operator==(const HttpFailure&) const = default;
};

struct HttpPostRequest {
  std::string url = {};
  std::vector<std::pair<std::string, std::string>> headers = {};  // name, value
  std::string body = {};
  // The whole request: connecting, sending and reading the reply.
  std::chrono::milliseconds timeout{std::chrono::seconds(30)};
  std::uint64_t max_bytes = 10'485'760;  // a longer reply body fails the request
  std::stop_token stop = {};             // a stop request ends the transfer at once
};

// A client for POST requests. Connections, name lookups and TLS sessions are kept for the client's
// life and shared by its concurrent callers (the name lookups and sessions through a locked libcurl
// share, the connections in a pool of idle transfer engines). Safe to use from several threads.
class HttpClient {
 public:
  explicit HttpClient(HttpPolicy policy = {});
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // The reply (any status; a redirect is a reply like any other), or why there is none.
  Result<HttpResponse, HttpFailure> post(const HttpPostRequest& request);

 private:
  struct Pool;
  HttpPolicy policy_;
  std::unique_ptr<Pool> pool_;
};

// The process-wide client, built on first use (once, whichever threads ask first) and kept to the end
// of the process with its pool.
HttpClient& shared_http_client();

}  // namespace quillon
