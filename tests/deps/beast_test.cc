// Boost.Beast and OpenSSL (through Asio). Beast is slow to compile, so it stays in this one file.
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <gtest/gtest.h>

#include <sstream>

namespace {

namespace http = boost::beast::http;

// Serialises a small POST request to a string and compares it byte for byte, then builds a TLS
// client context and reads its verify mode back through the OpenSSL C API; neither test opens a
// connection.
TEST(BoostBeast, SerialisesHttpRequestInMemory) {
  http::request<http::string_body> request{http::verb::post, "/v1/listen", 11};
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::content_type, "application/json");
  request.body() = "{}";
  // Derives Content-Length from the body, so it must follow the body assignment; "{}" gives 2.
  request.prepare_payload();
  std::ostringstream out;
  out << request;
  EXPECT_EQ(out.str(),
            "POST /v1/listen HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Content-Length: 2\r\n\r\n{}");
}

TEST(OpenSsl, TlsClientContextVerifiesPeers) {
  namespace ssl = boost::asio::ssl;
  ssl::context context{ssl::context::tls_client};
  context.set_default_verify_paths();
  context.set_verify_mode(ssl::verify_peer);
  EXPECT_EQ(SSL_CTX_get_verify_mode(context.native_handle()), SSL_VERIFY_PEER);
  // The major version sits in the top hex digit, so this accepts 3.0.0 and later.
  EXPECT_GE(OpenSSL_version_num(), 0x30000000UL);
}

}  // namespace
