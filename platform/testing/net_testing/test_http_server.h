// A small HTTP(S) server on 127.0.0.1 for the tests of whatever talks over the network: it answers
// from a table of paths, records every request (method, path, headers, body) and can misbehave the way
// real peers do (a slow answer, no answer, no announced length, a body cut short, a transfer that
// stalls). Each connection is served on a thread of its own, so requests overlap as they would on a
// real peer; the server counts how many are in flight at once.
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
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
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
    // Waits this long after reading the request before answering.
    std::chrono::milliseconds delay = std::chrono::milliseconds(0);
    // false: reads the request and never answers; the connection stays open until the client goes.
    bool answer = true;
  };

  // A request as it arrived.
  struct Request {
    std::string method;
    std::string path;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;

    // The value of the first header named `name` (any case), or none.
    std::optional<std::string> header(std::string_view name) const {
      for (const auto& [key, value] : headers) {
        if (std::equal(key.begin(), key.end(), name.begin(), name.end(), [](char a, char b) {
              return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
            })) {
          return value;
        }
      }
      return std::nullopt;
    }
  };

  explicit TestHttpServer(SSL_CTX* tls = nullptr) : tls_(tls) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), length) != 0 || ::listen(listener_, 64) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
      ADD_FAILURE() << "no listening socket";
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~TestHttpServer() {
    release_held();
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      held_changed_.notify_all();
    }
    if (thread_.joinable()) thread_.join();
    for (std::thread& connection : connections_) connection.join();
    ::close(listener_);
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  void set(const std::string& path, Reply reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }
  // Called with each request once it has been read, before it is answered, on the connection's thread.
  void on_request(std::function<void(const Request&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
  }
  std::string url(const std::string& path) const {
    return std::string(tls_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
  }
  // "http://127.0.0.1:{port}" (or https): the origin of every URL this server answers.
  std::string origin() const { return url(""); }
  int port() const { return port_; }
  int requests() const { return requests_.load(); }
  // The paths requested so far, in order.
  std::vector<std::string> request_log() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> paths;
    for (const Request& request : received_) paths.push_back(request.path);
    return paths;
  }
  // The requests read so far, in order.
  std::vector<Request> received() const {
    std::lock_guard lock(mutex_);
    return received_;
  }
  // How many requests asked for `path`.
  int requests_for(const std::string& path) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(
        std::count_if(received_.begin(), received_.end(), [&](const Request& r) { return r.path == path; }));
  }
  // Requests read and not yet answered (or given up by their client), now and at the most.
  int in_flight() const {
    std::lock_guard lock(mutex_);
    return in_flight_;
  }
  int most_in_flight() const {
    std::lock_guard lock(mutex_);
    return most_in_flight_;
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
      std::lock_guard lock(mutex_);
      connections_.emplace_back([this, client] {
        answer(client);
        ::close(client);
      });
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

  // Waits `delay`, or less when the client goes or the server stops. False when the client went.
  bool wait_before_answer(int client, std::chrono::milliseconds delay) {
    const auto until = std::chrono::steady_clock::now() + delay;
    while (!stop_) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return true;
      pollfd pfd{client, POLLIN, 0};
      char byte;
      if (::poll(&pfd, 1, static_cast<int>(std::min<long>(left.count(), 20))) == 1 &&
          ::recv(client, &byte, 1, MSG_PEEK) <= 0) {
        return false;
      }
    }
    return false;
  }

  // The request of `head` (request line and header lines, without the blank line) with no body yet.
  static Request parse_head(std::string_view head) {
    Request request;
    std::size_t line_end = head.find("\r\n");
    const std::string_view first = head.substr(0, line_end);
    const std::size_t space = first.find(' ');
    request.method = std::string(first.substr(0, space));
    const std::size_t start = space == std::string_view::npos ? first.size() : space + 1;
    request.path = std::string(first.substr(start, first.find(' ', start) - start));
    while (line_end != std::string_view::npos) {
      const std::size_t next = line_end + 2;
      line_end = head.find("\r\n", next);
      const std::string_view line = head.substr(next, line_end == std::string_view::npos ? line_end : line_end - next);
      const std::size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
      request.headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
    return request;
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
    std::string text;
    char buffer[4096];
    while (text.find("\r\n\r\n") == std::string::npos) {
      const int n = receive(buffer, sizeof buffer);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    const std::size_t head_end = text.find("\r\n\r\n");
    Request request = parse_head(std::string_view(text).substr(0, head_end));
    if (head_end != std::string::npos) {
      request.body = text.substr(head_end + 4);
      const std::optional<std::string> length = request.header("Content-Length");
      const std::size_t wanted = length ? std::stoul(*length) : 0;
      while (request.body.size() < wanted) {
        const int n = receive(buffer, sizeof buffer);
        if (n <= 0) break;
        request.body.append(buffer, static_cast<std::size_t>(n));
      }
    }
    ++requests_;
    Reply reply{404, "not found", ""};
    std::function<void(const Request&)> observer;
    {
      std::unique_lock lock(mutex_);
      received_.push_back(request);
      most_in_flight_ = std::max(most_in_flight_, ++in_flight_);
      observer = observer_;
    }
    if (observer) observer(request);
    {
      std::unique_lock lock(mutex_);
      if (held_path_ == request.path) {
        ++held_count_;
        held_changed_.notify_all();
        held_changed_.wait(lock, [&] { return held_path_ != request.path || stop_; });
      }
      if (auto found = replies_.find(request.path); found != replies_.end()) reply = found->second;
    }
    if (!reply.answer) {
      await_client_gone(client);
    } else if (wait_before_answer(client, reply.delay)) {
      send_reply(client, reply, send);
    }
    {
      std::lock_guard lock(mutex_);
      --in_flight_;
    }
    if (ssl != nullptr) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
  }

  template <class Send>
  void send_reply(int client, const Reply& reply, Send& send) {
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
  int in_flight_ = 0;
  int most_in_flight_ = 0;
  std::map<std::string, Reply> replies_;
  std::vector<Request> received_;
  std::function<void(const Request&)> observer_;
  std::thread thread_;
  std::vector<std::thread> connections_;  // joined by the destructor, after the accepting thread
};

}  // namespace quillon::test
