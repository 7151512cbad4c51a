/*
 * Fetches a URL with libcurl, one hop at a time. http_get configures a single easy handle, then
 * loops: url_refusal checks the current URL, the time left is worked out, and
 * perform_until_stopped drives the transfer while on_data gathers the body into that hop's own
 * Sink. A redirect sends its target back to the top of the loop, so it meets the same checks as
 * the first URL.
 */
#include "updater/http_client.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>

#include "app/build_info.h"

namespace quillon {
namespace {

constexpr int kMaxRedirects = 5;
constexpr long kConnectTimeoutSeconds = 30;

// Global setup must finish before other libcurl calls and may not be thread-safe, so one caller
// runs it while concurrent callers wait. Both public functions start here.
void ensure_curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// CURLM and CURL are one type to the compiler.
struct CurlMultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};

// Runs the transfer of `handle` until it ends or `stop` is requested (nullopt then). The poll is woken
// by the stop request itself, so a stopped transfer ends at once whatever the network does.
std::optional<CURLcode> perform_until_stopped(CURL* handle, std::stop_token stop) {
  std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
  if (!multi || curl_multi_add_handle(multi.get(), handle) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  std::optional<CURLcode> result;
  {
    // A wakeup sent before the poll begins makes that poll return at once, so a stop arriving just
    // after the loop's check is not slept through. The inner scope ends the callback before the
    // handle is detached.
    std::stop_callback wake(stop, [m = multi.get()] { curl_multi_wakeup(m); });
    int running = 1;
    while (!stop.stop_requested()) {
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) {
        result = CURLE_RECV_ERROR;
        break;
      }
      int queued = 0;
      if (CURLMsg* message = curl_multi_info_read(multi.get(), &queued); message && message->msg == CURLMSG_DONE) {
        result = message->data.result;
        break;
      }
      // Nothing is running and no result was queued; without this exit the loop would spin on
      // until a stop.
      if (running == 0) {
        result = CURLE_RECV_ERROR;
        break;
      }
      curl_multi_poll(multi.get(), nullptr, 0, 1000, nullptr);
    }
  }
  // Detached so that http_get can use the same easy handle for the next hop, under a new multi
  // handle.
  curl_multi_remove_handle(multi.get(), handle);
  return result;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

struct Sink {
  std::string body;
  std::size_t max_bytes = 0;
  bool too_large = false;
};

// A body of exactly max_bytes passes: with a limit of 10 and 8 bytes held, 2 more are kept, while
// 3 would make 11 and abort. libcurl reports the abort as a write error, so too_large carries the
// real cause to http_get.
std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const std::size_t n = size * count;
  if (sink->body.size() + n > sink->max_bytes) {
    sink->too_large = true;
    return 0;  // aborts the transfer
  }
  sink->body.append(data, n);
  return n;
}

}  // namespace

std::optional<std::string> url_refusal(std::string_view url, const HttpPolicy& policy) {
  ensure_curl_ready();
  std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
  const std::string text(url);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return "not a valid URL: " + text;
  }
  const std::optional<std::string> scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const std::optional<std::string> host = url_part(parsed.get(), CURLUPART_HOST);
  if (scheme == "https") return std::nullopt;
  // The host is compared literally, so plain http to localhost is refused even when the test
  // policy allows loopback.
  if (scheme == "http" && policy.test_allow_loopback_http && host == "127.0.0.1") return std::nullopt;
  return "refusing " + text + ": only https URLs are fetched";
}

Result<HttpResponse> http_get(std::string_view url, const HttpLimits& limits, const HttpPolicy& policy) {
  ensure_curl_ready();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return make_error("cannot start an HTTP request");
  const std::string user_agent = "Quillon/" + std::string(app_version());
  const bool plain_allowed = policy.test_allow_loopback_http;
  char error_text[CURL_ERROR_SIZE];

  CURL* handle = curl.get();
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, plain_allowed ? "http,https" : "https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);  // each redirect is checked below
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!policy.test_ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, policy.test_ca_file.c_str());
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "127.0.0.1,localhost");
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, user_agent.c_str());
  // Fails early when the server announces too long a body; on_data also covers lengths that were
  // not announced.
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_bytes));
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);

  const auto deadline = std::chrono::steady_clock::now() + limits.timeout;
  std::string current(url);
  for (int redirects = 0;; ++redirects) {
    if (std::optional<std::string> refusal = url_refusal(current, policy)) return make_error(*refusal);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // Zero must not reach CURLOPT_TIMEOUT_MS, where it means no limit. The hops share one
    // deadline: of 60 seconds, a first hop taking 45 leaves 15 for the next.
    if (left.count() <= 0) return make_error("request timed out: " + current);

    Sink sink;
    sink.max_bytes = limits.max_bytes;
    error_text[0] = '\0';
    curl_easy_setopt(handle, CURLOPT_URL, current.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    const std::optional<CURLcode> performed = perform_until_stopped(handle, limits.stop);
    if (!performed) return make_error("request stopped: " + current);
    const CURLcode code = *performed;
    if (sink.too_large || code == CURLE_FILESIZE_EXCEEDED) {
      return make_error("response from " + current + " is larger than " + std::to_string(limits.max_bytes) +
                        " bytes");
    }
    if (code != CURLE_OK) {
      return make_error(error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code)));
    }
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
    // A 3xx without a Location header, such as a 304, has no redirect URL and is returned as the
    // final response.
    if (status < 300 || status >= 400 || location == nullptr) return HttpResponse{status, std::move(sink.body)};
    // The counter holds the redirects already followed, so a fifth is followed and a sixth fails,
    // after six requests.
    if (redirects == kMaxRedirects) return make_error("too many redirects from " + std::string(url));
    current = location;
  }
}

}  // namespace quillon
