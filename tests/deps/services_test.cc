// System service libraries: PulseAudio client, SQLite, libcurl, libsodium and libuuid.
#include <curl/curl.h>
#include <pulse/version.h>
#include <sodium.h>
#include <sqlite3.h>
#include <uuid/uuid.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Puts each library through one small piece of real work: a version check, a database file, an
// HTTP fetch, hashing and signing, and a UUID round trip through text. The HTTP test brings its
// own peer: OneShotHttpServer listens on a loopback port and answers from a second thread while
// curl blocks the test's thread.
TEST(PulseAudio, ReportsClientLibraryVersion) {
  const char* version = pa_get_library_version();
  ASSERT_NE(version, nullptr);
  // atoi stops at the first non-digit, so only the major versions of the loaded library and the
  // headers must agree.
  EXPECT_EQ(std::atoi(version), std::atoi(pa_get_headers_version())) << version;
}

TEST(Sqlite, OpensTempFileInWalMode) {
  namespace fs = std::filesystem;
  // The process id keeps test processes running at the same time from sharing a database.
  const fs::path path = fs::temp_directory_path() / ("quillon-deps-" + std::to_string(getpid()) + ".db");
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "PRAGMA journal_mode=WAL", -1, &stmt, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)), "wal");
  // Must precede the close, which returns SQLITE_BUSY while a statement is still open.
  sqlite3_finalize(stmt);
  EXPECT_EQ(sqlite3_close(db), SQLITE_OK);
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path.string() + suffix);
}

// Answers one HTTP request on 127.0.0.1 with "hello", giving up after five seconds without a client.
class OneShotHttpServer {
 public:
  OneShotHttpServer() {
    listener_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port in addr is 0, so the kernel picks a free one and getsockname reads it back. On
    // failure port_ stays 0 and no thread starts, which the test detects through port().
    if (bind(listener_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || listen(listener_, 1) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    // The socket is already listening, so a client that connects before the thread reaches accept
    // waits in the backlog.
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneShotHttpServer() {
    // Joined before the close because Serve still uses the listener; with no client this can wait
    // out the five-second poll.
    if (thread_.joinable()) thread_.join();
    close(listener_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    pollfd pfd{listener_, POLLIN, 0};
    if (poll(&pfd, 1, 5000) != 1) return;
    const int client = accept(listener_, nullptr, nullptr);
    if (client < 0) return;
    std::string request;
    char buf[1024];
    // The headers may arrive in several reads, so it collects until the blank line that ends them,
    // or until end of stream or an error.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = read(client, buf, sizeof buf);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello";
    [[maybe_unused]] const ssize_t written = write(client, response.data(), response.size());
    close(client);
  }

  int listener_ = -1;
  int port_ = 0;
  std::thread thread_;
};

size_t append_body(char* data, size_t size, size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  // libcurl takes any count other than the bytes delivered as a write error and aborts the
  // transfer.
  return size * count;
}

TEST(Curl, FetchesFromLocalServerAndSupportsTls) {
  ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
  EXPECT_NE(curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_SSL, 0);

  OneShotHttpServer server;
  ASSERT_NE(server.port(), 0);
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/ping";
  std::string body;
  CURL* curl = curl_easy_init();
  ASSERT_NE(curl, nullptr);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  // Bypasses any proxy set in the environment, which could not reach this loopback server.
  curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 10L);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode result = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  curl_global_cleanup();

  EXPECT_EQ(result, CURLE_OK) << curl_easy_strerror(result);
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body, "hello");
}

TEST(Sodium, Sha256AndEd25519RoundTrip) {
  // Returns 1 when the library is already initialised, so only negative values are failures.
  ASSERT_GE(sodium_init(), 0);

  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>("abc"), 3);
  // Two hex digits for each of the 32 bytes plus the terminating NUL: 65 characters.
  char hex[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  EXPECT_STREQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");

  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES], sig[crypto_sign_BYTES];
  unsigned char message[] = "quillon";
  ASSERT_EQ(crypto_sign_keypair(pk, sk), 0);
  // sizeof counts the terminating NUL, so 8 bytes are signed; verification must use the same
  // length.
  ASSERT_EQ(crypto_sign_detached(sig, nullptr, message, sizeof message, sk), 0);
  EXPECT_EQ(crypto_sign_verify_detached(sig, message, sizeof message, pk), 0);
  // Flips one bit, turning 'q' into 'p', so the old signature must no longer verify.
  message[0] ^= 1;
  EXPECT_NE(crypto_sign_verify_detached(sig, message, sizeof message, pk), 0);
}

TEST(LibUuid, GeneratesAndParsesRandomUuid) {
  uuid_t id, parsed;
  uuid_generate_random(id);
  // 36 characters of text plus the terminating NUL.
  char text[37];
  uuid_unparse_lower(id, text);
  EXPECT_EQ(std::strlen(text), 36u);
  // The version digit opens the third group: 8 digits, a dash, 4 digits and a dash put it at index
  // 14.
  EXPECT_EQ(text[14], '4');  // version 4
  ASSERT_EQ(uuid_parse(text, parsed), 0);
  EXPECT_EQ(uuid_compare(id, parsed), 0);
}

}  // namespace
