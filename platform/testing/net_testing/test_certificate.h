// A certificate for the tests of https: a fresh self-signed certificate for 127.0.0.1 in a temporary
// folder (made by the openssl command), and a server context that presents it to a TestHttpServer.
// A client trusts it only when told to (the certificate file as its CA file).
#pragma once

#include <openssl/ssl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform_testing/scoped_env.h"

namespace quillon::test {

class TestCertificate {
 public:
  TestCertificate()
      : cert_file_((dir_.path() / "cert.pem").string()), key_file_((dir_.path() / "key.pem").string()) {
    // Temporary paths hold no quote.
    const std::string command =
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj /CN=127.0.0.1"
        " -addext subjectAltName=IP:127.0.0.1 -keyout '" + key_file_ + "' -out '" + cert_file_ + "' >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) {
      ADD_FAILURE() << "cannot make a certificate: " << command;
      return;
    }
    context_ = SSL_CTX_new(TLS_server_method());
    if (SSL_CTX_use_certificate_file(context_, cert_file_.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(context_, key_file_.c_str(), SSL_FILETYPE_PEM) != 1) {
      ADD_FAILURE() << "cannot load the certificate made in " << dir_.path();
    }
  }
  ~TestCertificate() { SSL_CTX_free(context_); }
  TestCertificate(const TestCertificate&) = delete;
  TestCertificate& operator=(const TestCertificate&) = delete;

  const std::string& cert_file() const { return cert_file_; }
  const std::string& key_file() const { return key_file_; }
  // For TestHttpServer; lives as long as this object.
  SSL_CTX* server_context() const { return context_; }

 private:
  TempDir dir_;
  std::string cert_file_;
  std::string key_file_;
  SSL_CTX* context_ = nullptr;
};

}  // namespace quillon::test
