#include "net/http_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace quillon {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 5;
constexpr const char* kUserAgent = "Quillon/" QUILLON_VERSION;
// The longest single wait of the transfer loop, so a stall is noticed without a byte arriving.
constexpr std::chrono::milliseconds kLongestPoll{1000};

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

struct CurlListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// The PEM file whose certificates are trusted besides the system's: QUILLON_CA_FILE of the process
// environment, read for each request; empty when there is none.
std::string added_ca_file() {
  const char* file = std::getenv("QUILLON_CA_FILE");
  return file != nullptr ? std::string(file) : std::string();
}

// Adds the certificates of the file `user` points at to the trust store of a new TLS connection, after
// libcurl has filled it with the system's.
CURLcode add_trusted_certificates(CURL*, void* ssl_context, void* user) {
  const auto* file = static_cast<const std::string*>(user);
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_context));
  return store != nullptr && X509_STORE_load_file(store, file->c_str()) == 1 ? CURLE_OK : CURLE_SSL_CACERT_BADFILE;
}

std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK) return std::nullopt;
  std::string out(text);
  curl_free(text);
  return out;
}

std::string lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return text;
}

// 127.0.0.0/8 as a dotted quad, ::1 (in brackets, as a URL's host holds it) or the name localhost.
bool is_loopback_host(const std::string& host) {
  const std::string name = lower(host);
  if (name == "localhost" || name == "[::1]" || name == "::1") return true;
  in_addr v4{};
  return ::inet_pton(AF_INET, name.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

// The lower-case scheme of `url`, or nullopt when it is no URL.
std::optional<std::string> scheme_of(std::string_view url) {
  std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
  const std::string text(url);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  std::optional<std::string> scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  if (scheme) *scheme = lower(*scheme);
  return scheme;
}

// One hop's transfer: where the body goes and what went wrong on the way.
struct Transfer {
  CURL* handle = nullptr;
  std::uint64_t max_bytes = 0;
  const HttpBodySink* sink = nullptr;  // nullptr: the body is kept in `body`
  std::string body;
  std::uint64_t received = 0;  // body bytes of this hop, kept or not
  bool delivering = false;     // the final 2xx response streams into the sink
  bool began = false;          // the first body byte (or the end) has been seen
  std::optional<std::uint64_t> announced;
  bool too_large = false;
  bool too_long = false;  // more than the announced length
  std::optional<std::string> sink_error;
  Clock::time_point last_activity = Clock::now();
  std::uint64_t arrived = 0;  // bytes of the response's head and body
};

long status_of(CURL* handle) {
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// Settles, once the response's head is in, whether the body goes to the sink and how long it says it is.
bool start_body(Transfer& t) {
  t.began = true;
  curl_off_t length = -1;
  curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  if (length >= 0) t.announced = static_cast<std::uint64_t>(length);
  const long status = status_of(t.handle);
  t.delivering = t.sink != nullptr && status >= 200 && status < 300;
  if (!t.delivering) return true;
  if (t.announced && *t.announced > t.max_bytes) {
    t.too_large = true;
    return false;
  }
  if (t.sink->begin) {
    if (Status begun = t.sink->begin(t.announced); !begun) {
      t.sink_error = begun.error();
      return false;
    }
  }
  return true;
}

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  t.last_activity = Clock::now();
  t.arrived += size * count;
  return size * count;
}

std::size_t on_data(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t.last_activity = Clock::now();
  t.arrived += n;
  if (!t.began && !start_body(t)) return 0;  // 0 aborts the transfer
  if (t.received + n > t.max_bytes) {
    t.too_large = true;
    return 0;
  }
  if (t.delivering && t.announced && t.received + n > *t.announced) {
    t.too_long = true;
    return 0;
  }
  t.received += n;
  if (t.sink == nullptr) {
    t.body.append(data, n);
  } else if (t.delivering) {
    if (Status written = t.sink->write(std::string_view(data, n)); !written) {
      t.sink_error = written.error();
      return 0;
    }
  }
  return n;
}

enum class Ended { Done, Stopped, Stalled, Slow };

// Runs the transfer of `t.handle` until it ends, `stop` is requested, no byte has arrived for
// `limits.stall_timeout` or fewer than `limits.slow_bytes` in the last `limits.slow_window`. The poll is
// woken by the stop request itself, so a stopped transfer ends at once whatever the network does.
// `multi` keeps the connections that stay open for a later transfer.
std::pair<Ended, CURLcode> perform(CURLM* multi, Transfer& t, const HttpLimits& limits) {
  const std::stop_token& stop = limits.stop;
  const std::chrono::milliseconds stall = limits.stall_timeout;
  if (multi == nullptr || curl_multi_add_handle(multi, t.handle) != CURLM_OK) return {Ended::Done, CURLE_OUT_OF_MEMORY};
  std::pair<Ended, CURLcode> result{Ended::Stopped, CURLE_OK};
  t.last_activity = Clock::now();
  // The byte count now and then (every sixtieth of the window): the oldest sample a window old or more
  // tells what arrived in the last window.
  std::deque<std::pair<Clock::time_point, std::uint64_t>> samples{{t.last_activity, 0}};
  {
    std::stop_callback wake(stop, [m = multi] { curl_multi_wakeup(m); });
    int running = 1;
    while (!stop.stop_requested()) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) {
        result = {Ended::Done, CURLE_RECV_ERROR};
        break;
      }
      int queued = 0;
      if (CURLMsg* message = curl_multi_info_read(multi, &queued); message && message->msg == CURLMSG_DONE) {
        result = {Ended::Done, message->data.result};
        break;
      }
      if (running == 0) {
        result = {Ended::Done, CURLE_RECV_ERROR};
        break;
      }
      const Clock::time_point now = Clock::now();
      const auto quiet = std::chrono::duration_cast<std::chrono::milliseconds>(now - t.last_activity);
      if (quiet >= stall) {
        result = {Ended::Stalled, CURLE_OK};
        break;
      }
      if (limits.slow_window.count() > 0) {
        if (now - samples.back().first >= limits.slow_window / 60) samples.emplace_back(now, t.arrived);
        while (samples.size() > 1 && now - samples[1].first >= limits.slow_window) samples.pop_front();
        const auto& [since, count] = samples.front();
        if (now - since >= limits.slow_window && t.arrived - count < limits.slow_bytes) {
          result = {Ended::Slow, CURLE_OK};
          break;
        }
      }
      auto wait = std::clamp(stall - quiet, std::chrono::milliseconds(1), kLongestPoll);
      if (limits.slow_window.count() > 0) {
        wait = std::min(wait, std::max(std::chrono::duration_cast<std::chrono::milliseconds>(limits.slow_window / 60),
                                       std::chrono::milliseconds(1)));
      }
      curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait.count()), nullptr);
    }
  }
  curl_multi_remove_handle(multi, t.handle);
  return result;
}

// The options of every request: verified TLS (with the added certificates of `added_ca`, which must
// outlive the request), the loopback hosts reached directly, the caps, the callbacks into a Transfer.
// Redirects are never followed by libcurl: GET checks each one itself, POST follows none.
void set_common_options(CURL* handle, const HttpPolicy& policy, const std::string& added_ca, char* error_text,
                        std::chrono::milliseconds connect_timeout, std::uint64_t max_bytes) {
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");  // every URL passes url_refusal first
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!policy.test_ca_file.empty()) curl_easy_setopt(handle, CURLOPT_CAINFO, policy.test_ca_file.c_str());
  // Each connection builds its own trust store: a kept one would carry the added certificates of an
  // earlier request into later ones.
  curl_easy_setopt(handle, CURLOPT_CA_CACHE_TIMEOUT, 0L);
  if (!added_ca.empty()) {
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_FUNCTION, add_trusted_certificates);
    curl_easy_setopt(handle, CURLOPT_SSL_CTX_DATA, &added_ca);
    // A TLS session resumed later skips the certificate check: none made under the added trust is kept.
    curl_easy_setopt(handle, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  }
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_NOPROXY, "127.0.0.0/8,::1,localhost");
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_USERAGENT, kUserAgent);
  curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_bytes));
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error_text);
}

// The GET shared by both forms: `sink` nullptr keeps the final body in the response.
Result<std::pair<HttpResponse, HttpStreamed>> get(std::string_view url, const HttpLimits& limits,
                                                  const HttpPolicy& policy, const HttpBodySink* sink) {
  ensure_curl_ready();
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return make_error("cannot start an HTTP request");
  char error_text[CURL_ERROR_SIZE];

  CURL* handle = curl.get();
  const std::string added_ca = added_ca_file();
  set_common_options(handle, policy, added_ca, error_text, limits.connect_timeout, limits.max_bytes);

  const bool timed = limits.timeout.count() > 0;
  const auto deadline = Clock::now() + limits.timeout;
  const auto larger_than = [&](const std::string& from) {
    return make_error("response from " + from + " is larger than " + std::to_string(limits.max_bytes) + " bytes");
  };
  std::string current(url);
  for (int redirects = 0;; ++redirects) {
    if (std::optional<std::string> refusal = url_refusal(current)) return make_error(*refusal);
    if (timed) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return make_error("request timed out: " + current);
      curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    }

    Transfer t;
    t.handle = handle;
    t.max_bytes = limits.max_bytes;
    t.sink = sink;
    error_text[0] = '\0';
    curl_easy_setopt(handle, CURLOPT_URL, current.c_str());
    curl_easy_setopt(handle, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &t);
    const std::unique_ptr<CURLM, CurlMultiDeleter> multi(curl_multi_init());
    const auto [ended, code] = perform(multi.get(), t, limits);
    if (ended == Ended::Stopped) return make_error("request stopped: " + current);
    if (ended == Ended::Stalled) {
      return make_error("transfer stalled: nothing from " + current + " for " +
                        std::to_string(limits.stall_timeout.count()) + " ms");
    }
    if (ended == Ended::Slow) {
      return make_error("transfer too slow: fewer than " + std::to_string(limits.slow_bytes) + " bytes from " +
                        current + " in " + std::to_string(limits.slow_window.count()) + " ms");
    }
    if (t.sink_error) return make_error(*t.sink_error);
    if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) return larger_than(current);
    if (t.too_long) {
      return make_error("response from " + current + " is longer than its announced " +
                        std::to_string(*t.announced) + " bytes");
    }
    if (code == CURLE_PARTIAL_FILE && t.delivering && t.announced) {
      return make_error("response from " + current + " ended after " + std::to_string(t.received) + " of " +
                        std::to_string(*t.announced) + " bytes");
    }
    if (code == CURLE_OPERATION_TIMEDOUT) return make_error("request timed out: " + current);
    if (code != CURLE_OK) {
      return make_error(error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code)));
    }
    const long status = status_of(handle);
    char* location = nullptr;
    curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location);
    if (status >= 300 && status < 400 && location != nullptr) {
      if (redirects == kMaxRedirects) return make_error("too many redirects from " + std::string(url));
      const std::string target(location);
      if (scheme_of(current) == "https" && scheme_of(target) != "https") {
        return make_error("refusing " + target + ": a redirect from https stays on https");
      }
      current = target;
      continue;
    }
    if (sink == nullptr) return std::pair{HttpResponse{status, std::move(t.body)}, HttpStreamed{}};
    if (status < 200 || status >= 300) return make_error("HTTP " + std::to_string(status) + " from " + current);
    if (!t.began && !start_body(t)) {  // an empty body: no write call announced the head
      if (t.sink_error) return make_error(*t.sink_error);
      return larger_than(current);
    }
    if (t.announced && t.received != *t.announced) {
      return make_error("response from " + current + " ended after " + std::to_string(t.received) + " of " +
                        std::to_string(*t.announced) + " bytes");
    }
    return std::pair{HttpResponse{status, {}}, HttpStreamed{t.announced, t.received}};
  }
}

// The kind of a transfer that ended with `code`.
HttpFailureKind failure_kind(CURLcode code) {
  switch (code) {
    case CURLE_OPERATION_TIMEDOUT:
      return HttpFailureKind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return HttpFailureKind::Resolve;
    case CURLE_COULDNT_CONNECT:
      return HttpFailureKind::Connect;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CLIENTCERT:
      return HttpFailureKind::Tls;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
      return HttpFailureKind::Transfer;
    case CURLE_FILESIZE_EXCEEDED:
      return HttpFailureKind::TooLarge;
    default:
      return HttpFailureKind::Other;
  }
}

void lock_shared_data(CURL*, curl_lock_data data, curl_lock_access, void* locks) {
  (*static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(locks))[data].lock();
}

void unlock_shared_data(CURL*, curl_lock_data data, void* locks) {
  (*static_cast<std::array<std::mutex, CURL_LOCK_DATA_LAST>*>(locks))[data].unlock();
}

}  // namespace

std::optional<std::string> url_refusal(std::string_view url) {
  ensure_curl_ready();
  std::unique_ptr<CURLU, CurlDeleter> parsed(curl_url());
  const std::string text(url);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) {
    return "not a valid URL: " + text;
  }
  const std::optional<std::string> scheme = url_part(parsed.get(), CURLUPART_SCHEME);
  const std::optional<std::string> host = url_part(parsed.get(), CURLUPART_HOST);
  const std::string name = scheme ? lower(*scheme) : "";
  if (name == "https") return std::nullopt;
  if (name == "http" && host && is_loopback_host(*host)) return std::nullopt;
  return "refusing " + text + ": only https URLs are fetched";
}

Result<HttpResponse> http_get(std::string_view url, const HttpLimits& limits, const HttpPolicy& policy) {
  QUILLON_TRY_ASSIGN(auto got, get(url, limits, policy, nullptr));
  return std::move(got.first);
}

Result<HttpStreamed> http_get_stream(std::string_view url, const HttpLimits& limits, const HttpPolicy& policy,
                                     const HttpBodySink& sink) {
  QUILLON_TRY_ASSIGN(auto got, get(url, limits, policy, &sink));
  return got.second;
}

struct HttpClient::Pool {
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;
  CURLSH* share = nullptr;
  std::mutex idle_lock;
  // Transfer engines between requests, each with the connections it keeps open.
  std::vector<CURLM*> idle;

  ~Pool() {
    for (CURLM* multi : idle) curl_multi_cleanup(multi);  // before the share they used
    if (share != nullptr) curl_share_cleanup(share);
  }
  std::unique_ptr<CURLM, CurlMultiDeleter> take() {
    {
      std::lock_guard lock(idle_lock);
      if (!idle.empty()) {
        CURLM* multi = idle.back();
        idle.pop_back();
        return std::unique_ptr<CURLM, CurlMultiDeleter>(multi);
      }
    }
    return std::unique_ptr<CURLM, CurlMultiDeleter>(curl_multi_init());
  }
  void give_back(std::unique_ptr<CURLM, CurlMultiDeleter> multi) {
    std::lock_guard lock(idle_lock);
    idle.push_back(multi.release());
  }
};

HttpClient::HttpClient(HttpPolicy policy) : policy_(std::move(policy)), pool_(std::make_unique<Pool>()) {
  ensure_curl_ready();
  pool_->share = curl_share_init();
  if (CURLSH* share = pool_->share) {
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, lock_shared_data);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, unlock_shared_data);
    curl_share_setopt(share, CURLSHOPT_USERDATA, &pool_->locks);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
  }
}

HttpClient::~HttpClient() = default;

Result<HttpResponse, HttpFailure> HttpClient::post(const HttpPostRequest& request) {
  const auto failure = [&](HttpFailureKind kind, std::string text, long status = 0) {
    return make_error(HttpFailure{kind, std::move(text), status});
  };
  if (std::optional<std::string> refusal = url_refusal(request.url)) return failure(HttpFailureKind::Refused, *refusal);
  std::unique_ptr<CURL, CurlDeleter> curl(curl_easy_init());
  if (!curl) return failure(HttpFailureKind::Other, "cannot start an HTTP request");
  CURL* handle = curl.get();
  char error_text[CURL_ERROR_SIZE];
  error_text[0] = '\0';
  const std::string added_ca = added_ca_file();
  set_common_options(handle, policy_, added_ca, error_text, request.timeout, request.max_bytes);

  // "Expect:" keeps libcurl from waiting for a "100 Continue" before it sends a larger body.
  std::unique_ptr<curl_slist, CurlListDeleter> headers(curl_slist_append(nullptr, "Expect:"));
  for (const auto& [name, value] : request.headers) {
    if ((name + value).find_first_of("\r\n") != std::string::npos) {
      return failure(HttpFailureKind::Other, "header " + name + " holds a line break");
    }
    curl_slist* longer = curl_slist_append(headers.get(), (name + ": " + value).c_str());
    if (longer == nullptr) return failure(HttpFailureKind::Other, "cannot start an HTTP request");
    (void)headers.release();
    headers.reset(longer);
  }
  if (pool_->share != nullptr) curl_easy_setopt(handle, CURLOPT_SHARE, pool_->share);
  curl_easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(handle, CURLOPT_POST, 1L);
  curl_easy_setopt(handle, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(std::max<std::int64_t>(request.timeout.count(), 1)));

  Transfer t;
  t.handle = handle;
  t.max_bytes = request.max_bytes;
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &t);
  HttpLimits limits;
  limits.stop = request.stop;
  limits.stall_timeout = request.timeout + std::chrono::seconds(1);  // the time-out ends the request first
  limits.slow_window = std::chrono::milliseconds(0);
  std::unique_ptr<CURLM, CurlMultiDeleter> multi = pool_->take();
  const auto [ended, code] = perform(multi.get(), t, limits);
  if (multi) pool_->give_back(std::move(multi));

  const std::string& url = request.url;
  if (ended == Ended::Stopped) return failure(HttpFailureKind::Stopped, "request stopped: " + url);
  if (ended != Ended::Done || code == CURLE_OPERATION_TIMEDOUT) {
    return failure(HttpFailureKind::Timeout, "request timed out: " + url);
  }
  if (t.too_large || code == CURLE_FILESIZE_EXCEEDED) {
    return failure(HttpFailureKind::TooLarge,
                   "response from " + url + " is larger than " + std::to_string(request.max_bytes) + " bytes",
                   status_of(handle));
  }
  if (code != CURLE_OK) {
    return failure(failure_kind(code),
                   error_text[0] != '\0' ? std::string(error_text) : std::string(curl_easy_strerror(code)));
  }
  return HttpResponse{status_of(handle), std::move(t.body)};
}

HttpClient& shared_http_client() {
  // Never destroyed: worker threads may still be in a request while the process ends.
  static HttpClient* const client = new HttpClient();
  return *client;
}

}  // namespace quillon
