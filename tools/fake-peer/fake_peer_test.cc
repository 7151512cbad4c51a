/*
 * Runs the fake peer as a child process on a two-reply script and posts to it over TLS with the
 * shared HTTP client. The replies are checked first, then the request log the peer wrote.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fake_peer_process.h"
#include "net/http_client.h"
#include "net_testing/test_certificate.h"
#include "platform_testing/scoped_env.h"

namespace quillon {
namespace {

using test::FakePeerProcess;

TEST(FakePeer, AnswersFromItsScriptAndLogsEachRequest) {
  test::TempDir dir;
  test::TestCertificate certificate;
  const std::string script = (dir.path() / "script.json").string(), log = (dir.path() / "log.jsonl").string();
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before the peer starts.
  std::ofstream(script) << nlohmann::json{
      {"tls", {{"cert", certificate.cert_file()}, {"key", certificate.key_file()}}},
      {"replies",
       {{"/v1/ai", {{"status", 200}, {"json", {{"text", "hi"}}}}}, {"/v1/err", {{"status", 402}, {"body", "no"}}}}}};
  FakePeerProcess peer(QUILLON_FAKE_PEER, script, log);
  // Port 0 means the child printed no port line.
  ASSERT_NE(peer.port(), 0);
  test::ScopedEnv ca("QUILLON_CA_FILE", certificate.cert_file());
  const std::string origin = "https://127.0.0.1:" + std::to_string(peer.port());
  struct Case {
    const char* path;
    long status;
    const char* body;
  };
  // /v1/none is not in the script, so it covers the fallback reply.
  const Case cases[] = {{"/v1/ai", 200, R"({"text":"hi"})"}, {"/v1/err", 402, "no"}, {"/v1/none", 404, "not found"}};
  for (const Case& c : cases) {
    const Result<HttpResponse, HttpFailure> got = shared_http_client().post(
        {.url = origin + c.path, .headers = {{"Authorization", "Bearer t"}}, .body = "{\"input\":\"x\"}"});
    // 402 and 404 must still arrive as responses, not as an HttpFailure.
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(got->status, c.status) << c.path;
    EXPECT_EQ(got->body, c.body) << c.path;
  }
  // The peer is still running here, so each entry must be written without waiting for its exit.
  std::ifstream in(log);
  std::string line;
  std::vector<nlohmann::json> lines;
  while (std::getline(in, line)) lines.push_back(nlohmann::json::parse(line));
  // Fatal on mismatch, because the loop below uses the line index into cases.
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(lines[i]["method"], "POST");
    EXPECT_EQ(lines[i]["path"], cases[i].path);
    // Sent as "Authorization" but looked up in lower case, as the log is expected to store it.
    EXPECT_EQ(lines[i]["headers"]["authorization"], "Bearer t");
    EXPECT_EQ(lines[i]["body"], "{\"input\":\"x\"}");
  }
}

}  // namespace
}  // namespace quillon
