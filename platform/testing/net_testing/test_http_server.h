// A small HTTP(S) server on 127.0.0.1 for the tests of whatever fetches over the network: it answers
// from a table of paths and can misbehave the way real peers do (no announced length, a body cut
// short, a transfer that stalls, a request left unanswered).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quillon::test {

// One request per connection; unknown paths get 404. With a TLS context it speaks HTTPS.
class TestHttpServer {
 public:
  struct Reply {
    int status = 200;
    std::string body = {};
    std::string location = {};  // a Location header when not empty
    bool send_length = true;  // false: no Content-Length, the end of the body is the closed connection
    // The Content-Length sent instead of the body's size: larger makes a body cut short.
    std::optional<std::size_t> announced_length = std::nullopt;
    // Sends this many bytes of the body, then nothing more until the client gives up.
    std::optional<std::size_t> stall_after = std::nullopt;
    // Sends the body a byte at a time, this long apart, until it is sent or the client gives up.
    std::optional<std::chrono::milliseconds> drip_every = std::nullopt;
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
  // "http://127.0.0.1:{port}" (or https): the origin of every URL this server answers.
  std::string origin() const { return url(""); }
  int requests() const { return requests_.load(); }
  // The paths requested so far, in order.
  std::vector<std::string> request_log() const {
    std::lock_guard lock(mutex_);
    return log_;
  }
  // How many requests asked for `path`.
  int requests_for(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(log_.begin(), log_.end(), path));
  }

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

  // Waits until the client closes the connection (or the server stops), reading whatever it sends.
  void await_client_gone(int client) {
    char buffer[256];
    while (!stop_) {
      pollfd pfd{client, POLLIN, 0};
      if (::poll(&pfd, 1, 20) != 1) continue;
      if (::read(client, buffer, sizeof buffer) <= 0) return;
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
    auto send = [&](std::string_view data) {
      std::size_t done = 0;
      while (done < data.size()) {
        const int n = ssl != nullptr ? SSL_write(ssl, data.data() + done, static_cast<int>(data.size() - done))
                                     : static_cast<int>(::send(client, data.data() + done, data.size() - done,
                                                               MSG_NOSIGNAL));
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
      log_.push_back(path);
      if (held_path_ == path) {
        ++held_count_;
        held_changed_.notify_all();
        held_changed_.wait(lock, [&] { return held_path_ != path; });
      }
      if (auto found = replies_.find(path); found != replies_.end()) reply = found->second;
    }
    std::string response = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\nConnection: close\r\n";
    if (reply.send_length) {
      response += "Content-Length: " + std::to_string(reply.announced_length.value_or(reply.body.size())) + "\r\n";
    }
    if (!reply.location.empty()) response += "Location: " + reply.location + "\r\n";
    const std::string_view body = reply.body;
    send(response + "\r\n");
    if (reply.stall_after) {
      send(body.substr(0, std::min(*reply.stall_after, body.size())));
      await_client_gone(client);
    } else if (reply.drip_every) {
      for (std::size_t i = 0; i < body.size() && !stop_; ++i) {
        send(body.substr(i, 1));
        pollfd pfd{client, POLLIN, 0};
        char byte;
        if (::poll(&pfd, 1, static_cast<int>(reply.drip_every->count())) == 1 && ::read(client, &byte, 1) <= 0) break;
      }
    } else {
      send(body);
    }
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
  mutable std::mutex mutex_;
  std::condition_variable held_changed_;
  std::optional<std::string> held_path_;
  int held_count_ = 0;
  std::map<std::string, Reply> replies_;
  std::vector<std::string> log_;
  std::thread thread_;
};

}  // namespace quillon::test
