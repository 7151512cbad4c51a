/*
 * Sends POST requests to servers created by the tests and compares the reply, or the failure's
 * kind, text and status. One test makes its own HttpClient; the others go through the process-wide
 * client, so what it keeps from one request can meet the next. Servers that hold or delay a reply
 * bring about the stops, time-outs and overlapping requests.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "net/http_client.h"
#include "net_testing/test_certificate.h"
#include "net_testing/test_http_server.h"
#include "platform_testing/scoped_env.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using Reply = test::TestHttpServer::Reply;

// A port on this computer that nothing listens on.
int closed_port() {
  // The server is destroyed on return, after its port number was read, which leaves the port
  // closed.
  test::TestHttpServer gone;
  return gone.port();
}

TEST(HttpPost, SendsTheRequestAndReturnsAnyReplyOrTheKindOfFailure) {
  test::TestHttpServer server;
  struct Case {
    const char* name;
    Reply reply;
    HttpPostRequest request;  // the URL's path is the case's name; {closed} and {url} stand for URLs
    std::optional<long> status;                      // the reply's status, or none for a failure
    std::optional<HttpFailureKind> kind = std::nullopt;
    std::string text = {};                           // the failure's text; {url} stands for the URL
    long failure_status = 0;
  };
  const std::string big(2000, 'b');
  // A status in a failure means the head had arrived: /large carries 200 and /large-error 500,
  // both with 2000 bytes against a cap of 1000, while the time-outs have 0. A 302 comes back as a
  // plain reply.
  const Case cases[] = {
      {"/ok", {200, "answer"}, {.body = "{\"a\":1}"}, 200},
      {"/error", {500, "broken"}, {}, 500},
      {"/moved", {302, "", server.url("/ok")}, {}, 302},
      {"/large", {200, big}, {.max_bytes = 1000}, std::nullopt, HttpFailureKind::TooLarge,
       "response from {url} is larger than 1000 bytes", 200},
      {"/large-error", {500, big, "", false}, {.max_bytes = 1000}, std::nullopt, HttpFailureKind::TooLarge,
       "response from {url} is larger than 1000 bytes", 500},
      {"/slow", {.status = 200, .delay = 2s}, {.timeout = 150ms}, std::nullopt, HttpFailureKind::Timeout,
       "request timed out: {url}"},
      {"/silent", {.status = 200, .answer = false}, {.timeout = 150ms}, std::nullopt, HttpFailureKind::Timeout,
       "request timed out: {url}"},
  };
  for (const Case& c : cases) server.set(c.name, c.reply);
  HttpClient client;
  for (const Case& c : cases) {
    HttpPostRequest request = c.request;
    request.url = server.url(c.name);
    request.headers = {{"Content-Type", "application/json"}, {"x-api-key", "k1"}};
    const Result<HttpResponse, HttpFailure> got = client.post(request);
    if (c.status) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().text;
      EXPECT_EQ(got->status, *c.status) << c.name;
      EXPECT_EQ(got->body, c.reply.body) << c.name;
    } else {
      ASSERT_FALSE(got.ok()) << c.name;
      std::string text = c.text;
      // The text of a failing case must contain {url}; without it find returns npos and replace
      // throws.
      text.replace(text.find("{url}"), 5, request.url);
      EXPECT_EQ(got.error(), (HttpFailure{*c.kind, text, c.failure_status})) << c.name;
    }
  }
  const std::vector<test::TestHttpServer::Request> received = server.received();
  ASSERT_EQ(received.size(), std::size(cases));  // the redirect was not followed
  // The posts run one after another in table order, so the first request received is that of /ok.
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].path, "/ok");
  EXPECT_EQ(received[0].body, "{\"a\":1}");
  EXPECT_EQ(received[0].header("content-type"), "application/json");
  EXPECT_EQ(received[0].header("X-Api-Key"), "k1");
  // libcurl may add Expect: 100-continue to a POST and wait for the server's go-ahead before
  // sending the body; the header must be absent.
  EXPECT_EQ(received[0].header("Expect"), std::nullopt);
}

TEST(HttpPost, RefusedUrlsAndDeadPeersFailBeforeAnyReply) {
  const std::string dead = "http://127.0.0.1:" + std::to_string(closed_port()) + "/v1";
  struct Case {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    HttpFailureKind kind;
    std::string text;  // "" when only the kind is fixed
  };
  // The last case aims at the closed port, yet its kind is Other and not Connect: headers are
  // checked before a connection is tried. A line break in a value would otherwise start a new
  // header line.
  const Case cases[] = {
      {"http://10.0.0.1/v1", {}, HttpFailureKind::Refused, "refusing http://10.0.0.1/v1: only https URLs are fetched"},
      {"ftp://127.0.0.1/v1", {}, HttpFailureKind::Refused, "refusing ftp://127.0.0.1/v1: only https URLs are fetched"},
      {"not a url", {}, HttpFailureKind::Refused, "not a valid URL: not a url"},
      {dead, {}, HttpFailureKind::Connect, ""},
      {dead, {{"x-api-key", "a\r\nInjected: yes"}}, HttpFailureKind::Other, "header x-api-key holds a line break"},
  };
  for (const Case& c : cases) {
    const Result<HttpResponse, HttpFailure> got = shared_http_client().post({.url = c.url, .headers = c.headers});
    ASSERT_FALSE(got.ok()) << c.url;
    EXPECT_EQ(got.error().kind, c.kind) << c.url << ": " << got.error().text;
    if (!c.text.empty()) {
      EXPECT_EQ(got.error().text, c.text);
    }
  }
}

TEST(HttpPost, TrustsAnAddedCertificateFileBesideTheSystemStore) {
  test::TestCertificate certificate;
  test::TestHttpServer server(certificate.server_context());
  server.set("/v1", {200, "{}"});
  struct Case {
    std::optional<std::string> ca_file;
    std::optional<HttpFailureKind> kind;  // none: the reply comes
  };
  // The order matters: the missing file comes after a request that succeeded with the same client
  // and server, so a connection or TLS session kept from that success must not let it through.
  const Case cases[] = {
      {std::nullopt, HttpFailureKind::Tls},
      {certificate.cert_file(), std::nullopt},
      {certificate.cert_file() + ".missing", HttpFailureKind::Tls},
      {"", HttpFailureKind::Tls},
  };
  for (const Case& c : cases) {
    // Set anew for each case while the shared client lives on, so the client has to heed the
    // variable per request and not just when it is built.
    test::ScopedEnv env("QUILLON_CA_FILE", c.ca_file);
    const Result<HttpResponse, HttpFailure> got = shared_http_client().post({.url = server.url("/v1")});
    EXPECT_EQ(got.ok() ? std::nullopt : std::optional(got.error().kind), c.kind) << c.ca_file.value_or("unset");
  }
  // GET trusts it the same way.
  test::ScopedEnv env("QUILLON_CA_FILE", certificate.cert_file());
  // The policy is empty, so the trust has to come from the environment.
  const Result<HttpResponse> get = http_get(server.url("/v1"), {1024, 5s, {}}, HttpPolicy{});
  EXPECT_TRUE(get.ok()) << get.error();
}

TEST(HttpPost, AStopRequestEndsAHeldRequestAtOnce) {
  test::TestHttpServer server;
  server.set("/v1", {200, "late"});
  server.hold("/v1");
  std::stop_source stop;
  std::jthread stopper([&] {
    // Waits for the server to hold the request, so the stop meets a transfer under way, long
    // before the 60 s time-out.
    server.await_held(1);
    stop.request_stop();
  });
  const Result<HttpResponse, HttpFailure> got =
      shared_http_client().post({.url = server.url("/v1"), .timeout = 60s, .stop = stop.get_token()});
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), (HttpFailure{HttpFailureKind::Stopped, "request stopped: " + server.url("/v1")}));
}

// The shared client is built once by whichever thread asks first, and its requests run side by side.
TEST(HttpPost, TheSharedClientServesConcurrentCallers) {
  test::TestHttpServer server;
  // The delay keeps a request open long enough for others to overlap it.
  server.set("/v1", {.status = 200, .body = "ok", .delay = 200ms});
  constexpr int kCallers = 6;
  // Sized up front, so a thread can write its own element without a lock and no element moves.
  std::vector<HttpClient*> clients(kCallers);
  std::vector<long> statuses(kCallers);
  {
    // Leaving the block joins the threads, so both vectors are complete when they are read below.
    std::vector<std::jthread> callers;
    for (int i = 0; i < kCallers; ++i) {
      callers.emplace_back([&, i] {
        clients[i] = &shared_http_client();
        const Result<HttpResponse, HttpFailure> got = clients[i]->post({.url = server.url("/v1"), .body = "x"});
        statuses[i] = got.ok() ? got->status : -1;
      });
    }
  }
  EXPECT_EQ(std::set<HttpClient*>(clients.begin(), clients.end()).size(), 1u);
  EXPECT_EQ(statuses, std::vector<long>(kCallers, 200));
  // How many of the six overlap depends on scheduling, so more than one is enough.
  EXPECT_GT(server.most_in_flight(), 1);
}

}  // namespace
}  // namespace quillon
