// quillon-fake-peer SCRIPT LOG: the tests' HTTP(S) server as a process, standing in for a language-model
// provider or the cloud proxy when the program runs as a whole. Answers from the JSON script
//
//   {"tls": {"cert": "cert.pem", "key": "key.pem"},            (optional: https with this certificate)
//    "replies": {"/v1/messages": {"status": 200, "body": "…",   (or "json": any value, sent compact)
//                                 "delay_ms": 0, "answer": true}}}
//
// prints the port it listens on (127.0.0.1) and a line feed on standard output, appends each request to
// LOG as one JSON line {"method", "path", "headers" (lower-case names), "body"}, and runs until SIGTERM
// or SIGINT. Unknown paths get 404.
#include <openssl/ssl.h>
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "net_testing/test_http_server.h"

namespace {

using quillon::test::TestHttpServer;

// The reply a script entry describes; fails on a field of the wrong type.
TestHttpServer::Reply reply_of(const nlohmann::json& entry) {
  TestHttpServer::Reply reply;
  reply.status = entry.value("status", 200);
  if (entry.contains("json")) {
    reply.body = entry.at("json").dump();
  } else {
    reply.body = entry.value("body", std::string());
  }
  reply.delay = std::chrono::milliseconds(entry.value("delay_ms", 0));
  reply.answer = entry.value("answer", true);
  return reply;
}

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

int fail(const std::string& why) {
  std::cerr << "quillon-fake-peer: " << why << "\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return fail("usage: quillon-fake-peer SCRIPT LOG");
  // Blocked before any thread starts, so only sigwait below receives them.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);

  nlohmann::json script;
  try {
    std::ifstream in(argv[1]);
    if (!in) return fail(std::string("cannot read ") + argv[1]);
    script = nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    return fail(std::string(argv[1]) + ": " + e.what());
  }

  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> tls(nullptr, SSL_CTX_free);
  if (script.contains("tls")) {
    const std::string cert = script["tls"].value("cert", std::string());
    const std::string key = script["tls"].value("key", std::string());
    tls.reset(SSL_CTX_new(TLS_server_method()));
    if (SSL_CTX_use_certificate_file(tls.get(), cert.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_use_PrivateKey_file(tls.get(), key.c_str(), SSL_FILETYPE_PEM) != 1) {
      return fail("cannot load the certificate " + cert + " with the key " + key);
    }
  }

  std::ofstream log(argv[2], std::ios::app);
  if (!log) return fail(std::string("cannot append to ") + argv[2]);
  std::mutex log_lock;
  {
    TestHttpServer server(tls.get());
    try {
      const nlohmann::json replies = script.value("replies", nlohmann::json::object());
      for (const auto& [path, entry] : replies.items()) {
        server.set(path, reply_of(entry));
      }
    } catch (const nlohmann::json::exception& e) {
      return fail(std::string(argv[1]) + ": " + e.what());
    }
    server.on_request([&](const TestHttpServer::Request& request) {
      nlohmann::json headers = nlohmann::json::object();
      for (const auto& [name, value] : request.headers) headers[lower(name)] = value;
      const nlohmann::json line = {
          {"method", request.method}, {"path", request.path}, {"headers", headers}, {"body", request.body}};
      std::lock_guard lock(log_lock);
      log << line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n" << std::flush;
    });
    std::cout << server.port() << "\n" << std::flush;
    int signal = 0;
    sigwait(&ending, &signal);
  }
  return 0;
}
