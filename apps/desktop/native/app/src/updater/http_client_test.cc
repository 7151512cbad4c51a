/*
 * Exercises url_refusal and http_get: which URLs may be fetched, what happens to redirects and
 * oversized bodies, and how certificates are checked. The first test asks the URL rule alone; the
 * other two run http_get against a TestHttpServer of their own. The test_ fields of HttpPolicy
 * each loosen one rule, and a default HttpPolicy has neither loosened.
 */
#include "updater/http_client.h"

#include <gtest/gtest.h>

#include "updater/updater_test_support.h"

namespace quillon {
namespace {

// The 1024 is the body cap: the /big page is one byte over it, and the number appears in the
// expected error.
const HttpLimits kLimits{1024, std::chrono::seconds(20), {}};

TEST(HttpClient, OnlyHttpsExceptLoopbackHttpWhenATestAllowsIt) {
  HttpPolicy strict;
  HttpPolicy test;
  test.test_allow_loopback_http = true;
  struct Case {
    const char* url;
    bool strict_ok;
    bool test_ok;
  };
  // The near misses carry the weight. "localhost" is refused even under the test policy, and
  // 127.0.0.1.example.com merely begins with the loopback address, so a prefix match would let it
  // through.
  const Case cases[] = {
      {"https://releases.quillon.app/linux/latest.json", true, true},
      {"HTTPS://127.0.0.1:8443/x", true, true},
      {"http://127.0.0.1:8080/latest.json", false, true},
      {"http://localhost:8080/latest.json", false, false},
      {"http://10.0.0.1/latest.json", false, false},
      {"http://releases.quillon.app/latest.json", false, false},
      {"http://127.0.0.1.example.com/x", false, false},
      {"ftp://127.0.0.1/x", false, false},
      {"file:///etc/passwd", false, false},
      {"releases.quillon.app/latest.json", false, false},
      {"", false, false},
  };
  for (const Case& c : cases) {
    // url_refusal gives a value when it refuses, so the negation reads as "allowed".
    EXPECT_EQ(!url_refusal(c.url, strict), c.strict_ok) << c.url;
    EXPECT_EQ(!url_refusal(c.url, test), c.test_ok) << c.url;
  }
}

TEST(HttpClient, RedirectsAreCheckedAndBodiesCapped) {
  test::TestHttpServer server;
  server.set("/ok", {200, "fine", ""});
  server.set("/moved", {302, "", server.url("/ok")});
  server.set("/away", {302, "", "http://releases.quillon.app/latest.json"});
  // Redirects to itself, so nothing but a limit on redirects ends the fetch.
  server.set("/loop", {302, "", server.url("/loop")});
  server.set("/big", {200, std::string(1025, 'x'), ""});
  HttpPolicy policy;
  policy.test_allow_loopback_http = true;

  const Result<HttpResponse> moved = http_get(server.url("/moved"), kLimits, policy);
  ASSERT_TRUE(moved.ok()) << moved.error();
  EXPECT_EQ(moved->status, 200);
  EXPECT_EQ(moved->body, "fine");
  // A 404 is still an ok result; callers have to look at the status themselves.
  const Result<HttpResponse> missing = http_get(server.url("/none"), kLimits, policy);
  ASSERT_TRUE(missing.ok()) << missing.error();
  EXPECT_EQ(missing->status, 404);

  const int before = server.requests();
  const Result<HttpResponse> away = http_get(server.url("/away"), kLimits, policy);
  ASSERT_FALSE(away.ok());
  EXPECT_EQ(away.error(), "refusing http://releases.quillon.app/latest.json: only https URLs are fetched");
  // The one request is the one for /away itself.
  EXPECT_EQ(server.requests(), before + 1);

  const Result<HttpResponse> loop = http_get(server.url("/loop"), kLimits, policy);
  ASSERT_FALSE(loop.ok());
  EXPECT_TRUE(loop.error().starts_with("too many redirects")) << loop.error();
  const Result<HttpResponse> big = http_get(server.url("/big"), kLimits, policy);
  ASSERT_FALSE(big.ok());
  EXPECT_EQ(big.error(), "response from " + server.url("/big") + " is larger than 1024 bytes");
}

TEST(HttpClient, TlsCertificatesAreVerified) {
  test::TempDir dir;
  const std::string cert = (dir.path() / "cert.pem").string(), key = (dir.path() / "key.pem").string();
  // The certificate is self-signed, so the same file can later serve as its own CA in
  // test_ca_file.
  const std::string command =
      "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
      " -addext subjectAltName=IP:127.0.0.1 -keyout " + test::shell_quote(key) + " -out " +
      test::shell_quote(cert) + " >/dev/null 2>&1";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  SSL_CTX* context = SSL_CTX_new(TLS_server_method());
  ASSERT_EQ(SSL_CTX_use_certificate_file(context, cert.c_str(), SSL_FILETYPE_PEM), 1);
  ASSERT_EQ(SSL_CTX_use_PrivateKey_file(context, key.c_str(), SSL_FILETYPE_PEM), 1);
  {
    // The inner block destroys the server before SSL_CTX_free releases the context it was given.
    test::TestHttpServer server(context);
    server.set("/latest.json", {200, "{}", ""});

    const Result<HttpResponse> untrusted = http_get(server.url("/latest.json"), kLimits, HttpPolicy{});
    ASSERT_FALSE(untrusted.ok());
    // Looking for "certificate" tells a failed verification from a failed connection.
    EXPECT_NE(untrusted.error().find("certificate"), std::string::npos) << untrusted.error();

    HttpPolicy trusting;
    trusting.test_ca_file = cert;
    const Result<HttpResponse> trusted = http_get(server.url("/latest.json"), kLimits, trusting);
    ASSERT_TRUE(trusted.ok()) << trusted.error();
    EXPECT_EQ(trusted->body, "{}");
  }
  SSL_CTX_free(context);
}

}  // namespace
}  // namespace quillon
