// For the updater's tests: a small HTTP(S) server on 127.0.0.1 answering from a table of paths, and
// minisign key pairs and signatures made by the real `minisign` tool.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "testing/test_support.h"
#include "updater/minisign_key.h"

namespace quillon::test {

inline std::string base64(std::string_view bytes) {
  ensure_sodium_ready();
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

// One request per connection; unknown paths get 404. With a TLS context it speaks HTTPS.
class TestHttpServer {
 public:
  struct Reply {
    int status = 200;
    std::string body;
    std::string location;  // a Location header when not empty
  };

  explicit TestHttpServer(SSL_CTX* tls = nullptr) : tls_(tls) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), length) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      ADD_FAILURE() << "no listening socket";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TestHttpServer() {
    release_held();
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    ::close(listener_);
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  void set(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }
  std::string url(const std::string& path) const {
    return std::string(tls_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  int requests() const { return requests_.load(); }

  // Requests for `path` get no answer until release_held(): the client waits as on a slow network.
  void hold(const std::string& path) {
    std::lock_guard lock(mutex_);
    held_path_ = path;
  }
  // Blocks until `count` requests are being held in all.
  void await_held(int count) {
    std::unique_lock lock(mutex_);
    held_changed_.wait(lock, [&] { return held_count_ >= count; });
  }
  // Answers the held requests and holds no more.
  void release_held() {
    std::lock_guard lock(mutex_);
    held_path_.reset();
    held_changed_.notify_all();
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd pfd{listener_, POLLIN, 0};
      if (::poll(&pfd, 1, 20) != 1) continue;
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      answer(client);
      ::close(client);
    }
  }

  void answer(int client) {
    SSL* ssl = nullptr;
    if (tls_ != nullptr) {
      ssl = SSL_new(tls_);
      SSL_set_fd(ssl, client);
      if (SSL_accept(ssl) != 1) {  // e.g. the client refused the certificate
        SSL_free(ssl);
        return;
      }
    }
    auto receive = [&](char* buffer, int size) {
      return ssl != nullptr ? SSL_read(ssl, buffer, size) : static_cast<int>(::read(client, buffer, size));
    };
    auto send = [&](const std::string& data) {
      std::size_t done = 0;
      while (done < data.size()) {
        const int n = ssl != nullptr ? SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done))
                                     : static_cast<int>(::write(client, data.data() + done, data.size() - done));
        if (n <= 0) return;
        done += static_cast<std::size_t>(n);
      }
    };
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const int n = receive(buffer, sizeof buffer);
      if (n <= 0) break;
      request.append(buffer, static_cast<std::size_t>(n));
    }
    ++requests_;
    const std::size_t start = request.find(' ') + 1;
    const std::string path = request.substr(start, request.find(' ', start) - start);
    Reply reply{404, "not found", ""};
    {
      std::unique_lock lock(mutex_);
      if (held_path_ == path) {
        ++held_count_;
        held_changed_.notify_all();
        held_changed_.wait(lock, [&] { return held_path_ != path; });
      }
      if (auto found = replies_.find(path); found != replies_.end()) reply = found->second;
    }
    std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\nContent-Length: " +
                           std::to_string(reply.body.size()) + "\r\nConnection: close\r\n";
    if (!reply.location.empty()) response += "Location: " + reply.location + "\r\n";
    send(response + "\r\n" + reply.body);
    if (ssl != nullptr) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
  }

  SSL_CTX* tls_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::condition_variable held_changed_;
  std::optional<std::string> held_path_;
  int held_count_ = 0;
  std::map<std::string, Reply> replies_;
  std::thread thread_;
};

// A minisign key pair in a temporary folder, without a password.
class MinisignKeys {
 public:
  MinisignKeys() {
    const std::string command = "minisign -G -W -p " + shell_quote(pub_path()) + " -s " + shell_quote(sec_path()) +
                                " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
  }

  // The key file as the configuration's "pubkey" holds it: base64 of the file's text.
  std::string pubkey_config() const { return base64(read_file(pub_path())); }

  // The .minisig text of `bytes` with `trusted_comment`; legacy signs the bytes rather than their hash.
  std::string sign(const std::string& bytes, const std::string& trusted_comment, bool legacy = false) const {
    const std::filesystem::path file = dir_.path() / "package";
    write_file(file, bytes);
    const std::string command = "minisign -S" + std::string(legacy ? " -l" : "") + " -s " + shell_quote(sec_path()) +
                                " -m " + shell_quote(file.string()) + " -t " + shell_quote(trusted_comment) +
                                " >/dev/null 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    return read_file(file.string() + ".minisig");
  }

 private:
  std::string pub_path() const { return (dir_.path() / "key.pub").string(); }
  std::string sec_path() const { return (dir_.path() / "key.sec").string(); }

  TempDir dir_;
};

}  // namespace quillon::test
