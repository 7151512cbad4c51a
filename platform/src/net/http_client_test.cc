/*
 * Checks URL refusal and the two GET calls against test servers, over plain http and over TLS. A
 * test sets replies by path, makes a request and compares the body, status or error text; the
 * server's request count shows whether a refused redirect target was asked for anything. Streamed
 * tests pass a sink that records what it is given, so the begin call and the bytes can be
 * compared.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "net_testing/test_certificate.h"
#include "net_testing/test_http_server.h"
#include "platform_testing/scoped_env.h"

namespace quillon {
namespace {

// A body cap of 1024 bytes, 20 s for the whole request and no stop token, in the field order of
// HttpLimits; the other limits keep their defaults.
const HttpLimits kLimits{1024, std::chrono::seconds(20), {}};

TEST(HttpClient, OnlyHttpsExceptPlainHttpToThisComputer) {
  struct Case {
    const char* url;
    bool allowed;
  };
  const Case cases[] = {
      {"https://releases.quillon.app/linux/latest.json", true},
      {"HTTPS://127.0.0.1:8443/x", true},
      {"http://127.0.0.1:8080/latest.json", true},
      {"http://127.45.6.7/x", true},
      {"http://localhost:8080/latest.json", true},
      {"HTTP://LocalHost/x", true},
      {"http://[::1]:8080/x", true},
      {"http://10.0.0.1/latest.json", false},
      {"http://128.0.0.1/x", false},
      {"http://[::2]/x", false},
      {"http://releases.quillon.app/latest.json", false},
      {"http://127.0.0.1.example.com/x", false},
      {"http://localhost.example.com/x", false},
      {"ftp://127.0.0.1/x", false},
      {"file:///etc/passwd", false},
      {"releases.quillon.app/latest.json", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(!url_refusal(c.url), c.allowed) << c.url;
  EXPECT_EQ(url_refusal("http://10.0.0.1/x"), "refusing http://10.0.0.1/x: only https URLs are fetched");
}

TEST(HttpClient, RedirectsAreCheckedAndBodiesCapped) {
  test::TestHttpServer server;
  server.set("/ok", {200, "fine", ""});
  server.set("/moved", {302, "", server.url("/ok")});
  server.set("/away", {302, "", "http://releases.quillon.app/latest.json"});
  server.set("/loop", {302, "", server.url("/loop")});
  server.set("/big", {200, std::string(1025, 'x'), ""});
  const HttpPolicy policy;

  const Result<HttpResponse> moved = http_get(server.url("/moved"), kLimits, policy);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(moved->status, 200);
  EXPECT_EQ(moved->body, "fine");
  const Result<HttpResponse> missing = http_get(server.url("/none"), kLimits, policy);
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(missing->status, 404);

  const int before = server.requests();
  const Result<HttpResponse> away = http_get(server.url("/away"), kLimits, policy);
  ASSERT_FALSE(away.ok());
  EXPECT_EQ(away.error(), "refusing http://releases.quillon.app/latest.json: only https URLs are fetched");
  EXPECT_EQ(server.requests(), before + 1);

  const Result<HttpResponse> loop = http_get(server.url("/loop"), kLimits, policy);
  ASSERT_FALSE(loop.ok());
  EXPECT_TRUE(loop.error().starts_with("too many redirects")) << loop.error();
  const Result<HttpResponse> big = http_get(server.url("/big"), kLimits, policy);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), "response from " + server.url("/big") + " is larger than 1024 bytes");
}

TEST(HttpClient, TlsCertificatesAreVerified) {
  test::TestCertificate certificate;
  const std::string& cert = certificate.cert_file();
  {
    test::TestHttpServer server(certificate.server_context());
    server.set("/latest.json", {200, "{}", ""});

    // An empty policy leaves the system's trust store in charge, and the test's certificate is not
    // in it. The full message is not fixed here, so one word is looked for.
    const Result<HttpResponse> untrusted = http_get(server.url("/latest.json"), kLimits, HttpPolicy{});
    ASSERT_FALSE(untrusted.ok());
    EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();

    HttpPolicy trusting;
    trusting.test_ca_file = cert;
    const Result<HttpResponse> trusted = http_get(server.url("/latest.json"), kLimits, trusting);
    ASSERT_TRUE(trusted.ok()) << trusted.error();
    EXPECT_EQ(trusted->body, "{}");

    // A redirect never leaves https, not even for a server on this computer.
    test::TestHttpServer plain;
    plain.set("/latest.json", {200, "{}", ""});
    server.set("/down", {302, "", plain.url("/latest.json")});
    // The target is a loopback http URL that would pass as a first URL, so the refusal comes from
    // the rule for redirects. The zero count below shows that the check runs before the target is
    // asked for anything.
    const Result<HttpResponse> down = http_get(server.url("/down"), kLimits, trusting);
    ASSERT_FALSE(down.ok());
    EXPECT_EQ(down.error(), "refusing " + plain.url("/latest.json") + ": a redirect from https stays on https");
    EXPECT_EQ(plain.requests(), 0);
  }
}

// What a streamed GET handed to its sink.
struct Streamed {
  std::vector<std::string> calls;  // "begin {length or none}", then the pieces' bytes
  std::string body;
  // Both functions capture this, so the Streamed must stay in place until the transfer has ended.
  HttpBodySink sink() {
    return {[this](std::optional<std::uint64_t> length) {
              calls.push_back("begin " + (length ? std::to_string(*length) : "none"));
              return ok_status();
            },
            [this](std::string_view piece) {
              // Pieces are joined here and not listed in calls, so the checks do not depend on how
              // the body was split.
              body.append(piece);
              return ok_status();
            }};
  }
};

TEST(HttpClient, StreamedBodiesAreExactlyTheirAnnouncedLength) {
  test::TestHttpServer server;
  const std::string body(300'000, 'b');
  using Reply = test::TestHttpServer::Reply;
  struct Case {
    const char* path;
    Reply reply;
    std::string error;  // "" for success; {url} stands for the URL
    const char* begin;  // the sink's begin call, or "" when there is none
    // Short only where the stall itself is tested: a slow run must not read as a stall.
    std::chrono::milliseconds stall_timeout = HttpLimits{}.stall_timeout;
  };
  // The limit is 1,000,000 bytes. /huge announces 5,000,000 and fails before begin; /huge-unsized
  // announces nothing, so begin has run by the time byte 1,000,001 breaks the limit. /short
  // announces 400,000 but ends after 300,000. For /moved the sink sees the target's reply alone,
  // and a 404 does not reach it.
  const Case cases[] = {
      {"/sized", {200, body, ""}, "", "begin 300000"},
      {"/unsized", {200, body, "", false}, "", "begin none"},
      {"/empty", {200, "", ""}, "", "begin 0"},
      {"/moved", {301, "moved", server.url("/sized")}, "", "begin 300000"},
      {"/short", {200, body, "", true, 400'000}, "response from {url} ended after 300000 of 400000 bytes",
       "begin 400000"},
      {"/missing", {404, "not here", ""}, "HTTP 404 from {url}", ""},
      {"/huge", {200, body, "", true, 5'000'000}, "response from {url} is larger than 1000000 bytes", ""},
      {"/huge-unsized", {200, std::string(1'000'001, 'h'), "", false},
       "response from {url} is larger than 1000000 bytes", "begin none"},
      {"/stall", {200, body, "", true, std::nullopt, 1000}, "transfer stalled: nothing from {url} for 50 ms",
       "begin 300000", std::chrono::milliseconds(50)},
  };
  for (const Case& c : cases) server.set(c.path, c.reply);
  HttpLimits limits;
  limits.max_bytes = 1'000'000;
  for (const Case& c : cases) {
    // The limits object is shared by the loop, so the 50 ms of /stall must not carry over to
    // another case.
    limits.stall_timeout = c.stall_timeout;
    Streamed got;
    const Result<HttpStreamed> result = http_get_stream(server.url(c.path), limits, HttpPolicy{}, got.sink());
    std::string error = c.error;
    if (const auto at = error.find("{url}"); at != std::string::npos) error.replace(at, 5, server.url(c.path));
    EXPECT_EQ(result.ok() ? "" : result.error(), error) << c.path;
    EXPECT_EQ(got.calls, c.begin[0] ? std::vector<std::string>{c.begin} : std::vector<std::string>{}) << c.path;
    if (result.ok()) {
      // A redirect's own body is dropped: /moved replies 301 with "moved" but delivers the 300,000
      // bytes of /sized.
      EXPECT_EQ(got.body, c.reply.status == 200 ? c.reply.body : body) << c.path;
      EXPECT_EQ(result->received, got.body.size()) << c.path;
    }
  }
}

// A peer that trickles a byte now and then never stalls; fewer than the limit's bytes in one window end
// the transfer all the same (for a download: less than a byte a second over a minute).
TEST(HttpClient, ATransferTooSlowEnds) {
  test::TestHttpServer server;
  // At a byte every 20 ms the 1000 bytes would take 20 s, inside the default 60 s for the request,
  // and the gaps are far below the 30 s stall limit. That leaves the slow window to end it.
  server.set("/drip", {.status = 200, .body = std::string(1000, 'd'), .drip_every = std::chrono::milliseconds(20)});
  HttpLimits limits;
  limits.max_bytes = 1'000'000;
  limits.slow_window = std::chrono::milliseconds(200);
  limits.slow_bytes = 200;  // the head and about ten bytes of body arrive in each window
  Streamed got;
  const Result<HttpStreamed> result = http_get_stream(server.url("/drip"), limits, HttpPolicy{}, got.sink());
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "transfer too slow: fewer than 200 bytes from " + server.url("/drip") + " in 200 ms");
  // About ten bytes come per 200 ms window, so 100 leaves room for several windows on a busy
  // machine yet still shows an early end.
  EXPECT_LT(got.body.size(), 100u);
}

TEST(HttpClient, ASinkErrorEndsTheTransferWithIt) {
  test::TestHttpServer server;
  server.set("/file", {200, std::string(200'000, 'f'), ""});
  HttpLimits limits;
  limits.max_bytes = 1'000'000;
  int pieces = 0;
  // No begin function is given, so the client has to accept an empty one.
  const HttpBodySink sink{nullptr, [&](std::string_view) {
                            ++pieces;
                            return Status(make_error("disk full"));
                          }};
  const Result<HttpStreamed> result = http_get_stream(server.url("/file"), limits, HttpPolicy{}, sink);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "disk full");
  // libcurl delivers a body in bounded chunks, and 200,000 bytes need several; a count of one
  // shows that nothing is handed over after the error.
  EXPECT_EQ(pieces, 1);
}

TEST(HttpClient, AStopRequestEndsAHeldRequestAtOnce) {
  test::TestHttpServer server;
  server.set("/slow", {200, "late", ""});
  server.hold("/slow");
  std::stop_source stop;
  // Zero turns off the time-out for the whole request, so that time-out cannot end it in place of
  // the stop.
  HttpLimits limits{1024, std::chrono::milliseconds(0), stop.get_token()};
  // Declared after the server and the stop source, so it is joined before they are destroyed.
  // Waiting for the held request makes the stop meet a transfer under way.
  std::jthread stopper([&] {
    server.await_held(1);
    stop.request_stop();
  });
  const Result<HttpResponse> result = http_get(server.url("/slow"), limits, HttpPolicy{});
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "request stopped: " + server.url("/slow"));
}

}  // namespace
}  // namespace quillon
