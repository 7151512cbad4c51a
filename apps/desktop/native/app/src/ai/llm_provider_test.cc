/*
 * Runs the real providers and llm_complete against an HTTP server inside the test process,
 * checking both what is sent and what comes back. A Peer starts the server and points the provider
 * variables at it; a test then sets the reply for a path, makes the call and compares the result
 * or the last recorded request. The dispatch tests put a RecordingCloud in the account's place, so
 * that keys, token and proxy address come from the test. Calls block and run one at a time, so the
 * newest request on record belongs to the call just made.
 */
#include "ai/llm_provider.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net_testing/test_certificate.h"
#include "net_testing/test_http_server.h"
#include "platform_testing/scoped_env.h"
#include "preparation/cloud_services.h"

namespace quillon {
namespace {

using namespace std::chrono_literals;
using Reply = test::TestHttpServer::Reply;
using test::ScopedEnv;

constexpr const char* kMessages = "/v1/messages";
constexpr const char* kCompletions = "/v1/chat/completions";
constexpr const char* kCloudAi = "/v1/ai";

// A peer over plain http, or over https with a certificate the client trusts through QUILLON_CA_FILE;
// both provider bases point at it.
struct Peer {
  // Members are initialised in the order they are declared, so the server has to stay declared
  // ahead of the variables that take its origin. Only the Anthropic base gets a trailing slash: if
  // it were kept, the path would arrive as "//v1/messages" and fail the exact comparison. The
  // model variables are cleared so that values from the surrounding environment cannot change the
  // expected bodies.
  explicit Peer(bool tls)
      : certificate(tls ? std::make_unique<test::TestCertificate>() : nullptr),
        server(tls ? certificate->server_context() : nullptr),
        ca_file("QUILLON_CA_FILE", tls ? std::optional(certificate->cert_file()) : std::nullopt),
        anthropic_base("QUILLON_ANTHROPIC_URL", server.origin() + "/"),
        openai_base("QUILLON_OPENAI_URL", server.origin()),
        anthropic_model("QUILLON_ANTHROPIC_MODEL", std::nullopt),
        openai_model("QUILLON_OPENAI_MODEL", std::nullopt) {}

  // Null over plain http. Declared before the server, which uses its context, and therefore
  // destroyed after it.
  std::unique_ptr<test::TestCertificate> certificate;
  test::TestHttpServer server;
  ScopedEnv ca_file, anthropic_base, openai_base, anthropic_model, openai_model;
};

// The account and keys as a test sets them.
class RecordingCloud final : public CloudServices {
 public:
  // The transparent comparison lets provider_key search with a string_view without building a
  // string first.
  std::map<std::string, std::string, std::less<>> keys;
  std::optional<std::string> token;
  std::string base;
  // Counts the token lookups, successful or not, so a test can tell whether the dispatch got as
  // far as the account.
  int token_requests = 0;

  std::optional<std::string> provider_key(std::string_view provider) override {
    const auto found = keys.find(provider);
    return found == keys.end() ? std::nullopt : std::optional(found->second);
  }
  Result<std::string> account_access_token() override {
    ++token_requests;
    if (!token) return make_error(std::string("not signed in"));
    return *token;
  }
  std::string cloud_base_url() override { return base; }
  // The two engine makers are here only because the interface demands them; they fail with a fixed
  // text, and no language-model call needs them.
  Result<SharedSpeechEngine> make_cloud_batch_engine(CloudRoute) override {
    return make_error(std::string(kCloudUnavailable));
  }
  Result<SharedSpeechEngine> make_hedged_cloud_engine(SharedSpeechEngine, SharedSpeechEngine,
                                                      CloudNoticeSink) override {
    return make_error(std::string(kCloudUnavailable));
  }
};

// The text goes between the quotes unescaped, so it must already be valid inside a JSON string: a
// bare quote or line break would turn the reply into a parse failure.
std::string anthropic_reply(const std::string& text) {
  return R"({"content":[{"text":")" + text + R"(","type":"text"}],"role":"assistant"})";
}
std::string openai_reply(const std::string& text) {
  return R"({"choices":[{"index":0,"message":{"content":")" + text + R"(","role":"assistant"}}]})";
}

// Bodies are compared byte for byte, so the key order and the spelling of the numbers are part of
// the expectation. The temperature reads 0.20000000298023224 because it is the single-precision
// value nearest 0.2 written out with double precision.
TEST(LlmProviders, SendExactBodiesAndHeadersOverHttpAndHttps) {
  enum class Form { AnthropicFull, AnthropicBrief, OpenAiFull, OpenAiBrief };
  struct Case {
    Form form;
    const char* path;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  // OpenAI's form carries the system prompt as the first message, Anthropic's as a top-level
  // "system" key. In these raw strings the backslashes are JSON escapes on the wire, while "é"
  // travels as plain UTF-8.
  const std::string messages =
      R"([{"content":"sys \"é\"\n","role":"system"},{"content":"user text","role":"user"}])";
  const Case cases[] = {
      {Form::AnthropicFull, kMessages,
       R"({"max_tokens":2048,"messages":[{"content":"user text","role":"user"}],"model":"claude-haiku-4-5-20251001",)"
       R"("system":"sys \"é\"\n","temperature":0.20000000298023224})",
       {{"x-api-key", "sk-a"}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}}},
      {Form::AnthropicBrief, kMessages,
       R"({"max_tokens":256,"messages":[{"content":"user text","role":"user"}],"model":"claude-haiku-4-5-20251001",)"
       R"("system":"sys \"é\"\n","temperature":0.20000000298023224})",
       {{"x-api-key", "sk-a"}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}}},
      {Form::OpenAiFull, kCompletions,
       R"({"messages":)" + messages + R"(,"model":"gpt-4o-mini","temperature":0.20000000298023224})",
       {{"authorization", "Bearer sk-o"}, {"content-type", "application/json"}}},
      {Form::OpenAiBrief, kCompletions,
       R"({"max_completion_tokens":256,"messages":)" + messages +
           R"(,"model":"gpt-4o-mini","temperature":0.20000000298023224})",
       {{"authorization", "Bearer sk-o"}, {"content-type", "application/json"}}},
  };
  for (const bool tls : {false, true}) {
    Peer peer(tls);
    peer.server.set(kMessages, {200, anthropic_reply("from anthropic")});
    peer.server.set(kCompletions, {200, openai_reply("from openai")});
    // Built after the Peer, because a provider reads its model variable on construction and the
    // Peer has just cleared it.
    const AnthropicProvider anthropic("sk-a");
    const OpenAiProvider openai("sk-o");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
      const Case& c = cases[i];
      SCOPED_TRACE(std::string(tls ? "https " : "http ") + std::to_string(i));
      const std::string_view system = "sys \"é\"\n", user = "user text";
      const LlmReply reply = c.form == Form::AnthropicFull    ? anthropic.complete(system, user)
                             : c.form == Form::AnthropicBrief ? anthropic.complete_brief(system, user)
                             : c.form == Form::OpenAiFull     ? openai.complete(system, user)
                                                              : openai.complete_brief(system, user);
      // Must stop the test on failure: without any request on record, back() below would read from
      // an empty list.
      ASSERT_TRUE(reply.ok()) << display_text(reply.error());
      // One side is made a std::string so that the characters are compared; two const char
      // pointers would compare addresses.
      EXPECT_EQ(*reply, c.path == std::string(kMessages) ? "from anthropic" : "from openai");
      const test::TestHttpServer::Request request = peer.server.received().back();
      EXPECT_EQ(request.method, "POST");
      EXPECT_EQ(request.path, c.path);
      EXPECT_EQ(request.body, c.body);
      for (const auto& [name, value] : c.headers) EXPECT_EQ(request.header(name), value) << name;
    }
  }
}

TEST(LlmProviders, WithoutTrustInThePeersCertificateTheCallIsOffline) {
  Peer peer(true);
  // Hides the Peer's own setting for the rest of the test. The server goes on serving https with
  // its certificate, which the client now has no reason to accept, so the prepared reply is not
  // delivered.
  ScopedEnv no_ca("QUILLON_CA_FILE", std::nullopt);
  peer.server.set(kMessages, {200, anthropic_reply("never")});
  const LlmReply reply = AnthropicProvider("sk-a").complete("s", "u");
  // Comparing optionals keeps an unexpected success readable: it shows up as an empty optional
  // instead of reading an error that is not there.
  EXPECT_EQ(reply.ok() ? std::nullopt : std::optional(reply.error()), LlmError::offline());
}

TEST(LlmProviders, RepliesBecomeTheAnswerOrTheError) {
  Peer peer(false);
  // Places a two-byte character exactly at the limit of 300 characters: 299 times "a" plus "é" is
  // 300 characters but 301 bytes, hence substr(0, 301) in the expectation. A cut after 300 bytes
  // would split the "é".
  const std::string long_body = std::string(299, 'a') + "éb" + std::string(100, 'c');
  struct Case {
    const char* name;
    bool openai;
    Reply reply;
    std::string answer;                // when there is no error
    std::optional<LlmError> error = std::nullopt;  // the exact error
    std::string error_prefix = {};                 // or only how the provider's text begins
    std::chrono::milliseconds timeout = 10s;       // short only where the time-out is the point
  };
  // The body of 10'485'761 bytes is one more than kLlmMaxReplyBytes, so the error keeps the status
  // and loses the body. A byte that is not UTF-8 comes back as the replacement character, EF BF
  // BD. In the shape errors the reply is written out again with sorted keys: "id" before "content"
  // in the blank reply turns into "content" before "id".
  const Case cases[] = {
      {"several blocks", false,
       {200, R"({"content":[{"text":"  first \n","type":"text"},{"text":"second","type":"text"}]})"}, "first"},
      {"openai answer", true, {200, openai_reply(" hi ")}, "hi"},
      {"401 long body", false, {401, long_body}, "", LlmError::provider("http 401: " + long_body.substr(0, 301))},
      {"500 empty", false, {500, ""}, "", LlmError::provider("http 500: ")},
      {"500 over the cap", false, {500, std::string(10'485'761, 'x')}, "", LlmError::provider("http 500: ")},
      {"500 not utf-8", true, {500, "bad \xff end"}, "", LlmError::provider("http 500: bad \xEF\xBF\xBD end")},
      {"not json", false, {200, "Overloaded"}, "", std::nullopt, "Failed to read JSON: "},
      {"duplicate key", false, {200, R"({"content":[{"text":"a"}],"content":[]})"}, "", std::nullopt,
       "Failed to read JSON: duplicate field `content`"},
      {"trailing text", true, {200, openai_reply("a") + " {}"}, "", std::nullopt, "Failed to read JSON: "},
      {"blank reply", false, {200, R"({"id":"m1","content":[{"text":" \n\t"}]})"}, "",
       LlmError::provider(R"(unexpected response shape: {"content":[{"text":" \n\t"}],"id":"m1"})")},
      {"no blocks", false, {200, R"({"z":1,"content":[]})"}, "",
       LlmError::provider(R"(unexpected response shape: {"content":[],"z":1})")},
      {"text not a string", false, {200, R"({"content":[{"text":5}]})"}, "",
       LlmError::provider(R"(unexpected response shape: {"content":[{"text":5}]})")},
      {"no choices", true, {200, R"({"choices":[]})"}, "",
       LlmError::provider(R"(unexpected response shape: {"choices":[]})")},
      {"late", false, {.status = 200, .body = anthropic_reply("late"), .delay = 2s}, "", LlmError::timeout(), "",
       100ms},
      {"silent", true, {.status = 200, .answer = false}, "", LlmError::timeout(), "", 100ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    peer.server.set(c.openai ? kCompletions : kMessages, c.reply);
    // Calls the free functions instead of the methods because only they take a time limit: the
    // late reply is held for 2 s against a limit of 100 ms, which proves the time-out without
    // waiting out the usual 20 s.
    const LlmReply reply = c.openai ? openai_complete(OpenAiProvider("k"), "s", "u", c.timeout, false)
                                    : anthropic_complete(AnthropicProvider("k"), "s", "u", c.timeout, 2048);
    // An exact error comes first, then a prefix where the rest is the JSON reader's own wording,
    // and otherwise a plain answer.
    if (c.error) {
      EXPECT_EQ(reply.ok() ? std::nullopt : std::optional(reply.error()), c.error);
    } else if (!c.error_prefix.empty()) {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error().kind, LlmError::Kind::Provider);
      EXPECT_TRUE(reply.error().message.starts_with(c.error_prefix)) << reply.error().message;
    } else {
      // If the call fails where an answer was expected, the error's text is compared instead, so
      // the test output names the cause.
      EXPECT_EQ(reply.ok() ? *reply : display_text(reply.error()), c.answer);
    }
  }
}

TEST(LlmProviders, UnreachableOrRefusedBasesAreOffline) {
  // The server is gone when the lambda returns, which leaves an address whose port nobody is
  // listening on any more.
  const std::string closed = [] {
    test::TestHttpServer gone;
    return gone.origin();
  }();
  // A closed port fails on connecting, while plain http to a host other than this machine is
  // refused; the caller sees the same offline error for both.
  for (const std::string& base : {closed, std::string("http://10.0.0.1"), std::string()}) {
    ScopedEnv anthropic_base("QUILLON_ANTHROPIC_URL", base);
    const LlmReply reply = AnthropicProvider("k").complete("s", "u");
    EXPECT_EQ(reply.ok() ? std::nullopt : std::optional(reply.error()), LlmError::offline()) << base;
  }
}

// Checks the order of the three ways and that a failure ends the search: when Anthropic answers
// 500, OpenAI has a good reply waiting but must not be asked.
TEST(LlmDispatch, AsksTheFirstConfiguredWayOnly) {
  Peer peer(false);
  struct Case {
    const char* name;
    std::map<std::string, std::string, std::less<>> keys;
    std::optional<std::string> token;
    std::string base_suffix;  // after the peer's origin; "!" for a refused base
    std::vector<std::pair<const char*, Reply>> replies;
    std::string result;  // the answer, or the error text
    bool ok;
    std::vector<std::string> requested;  // the paths the peer saw
  };
  // The proxy's text is passed on as it is, so " cloud \n" keeps its blanks where a provider's
  // reply would be trimmed. In the duplicate-key case, column 18 is the closing quote of the
  // second "text": the brace is column 1, the first key 2 to 7, the value 9 to 11 and the second
  // key 13 to 18.
  const Case cases[] = {
      {"both keys", {{"anthropic", "sk-a"}, {"openai", "sk-o"}}, "tok", "", {{kMessages, {200, anthropic_reply("A")}}},
       "A", true, {kMessages}},
      {"both keys, Anthropic fails", {{"anthropic", "sk-a"}, {"openai", "sk-o"}}, "tok", "",
       {{kMessages, {500, "boom"}}, {kCompletions, {200, openai_reply("O")}}}, "llm provider: http 500: boom", false,
       {kMessages}},
      {"OpenAI key only", {{"openai", "sk-o"}, {"anthropic", ""}}, "tok", "", {{kCompletions, {200, openai_reply("O")}}},
       "O", true, {kCompletions}},
      {"signed out", {}, std::nullopt, "", {}, std::string(kNoAiConfigured), false, {}},
      {"proxy", {}, "tok", "//", {{kCloudAi, {200, R"({"text":" cloud \n"})"}}}, " cloud \n", true, {kCloudAi}},
      {"proxy empty text", {}, "tok", "/", {{kCloudAi, {200, R"({"text":""})"}}}, "", true, {kCloudAi}},
      {"proxy 402", {}, "tok", "", {{kCloudAi, {402, "{}"}}}, std::string(kOutOfCredits), false, {kCloudAi}},
      {"proxy 402 over the cap", {}, "tok", "", {{kCloudAi, {402, std::string(10'485'761, 'x')}}},
       std::string(kOutOfCredits), false, {kCloudAi}},
      {"proxy 503", {}, "tok", "", {{kCloudAi, {503, "down"}}}, "cloud error 503", false, {kCloudAi}},
      {"proxy without text", {}, "tok", "", {{kCloudAi, {200, R"({"x":1})"}}}, "cloud: bad response", false,
       {kCloudAi}},
      {"proxy text not a string", {}, "tok", "", {{kCloudAi, {200, R"({"text":null})"}}}, "cloud: bad response",
       false, {kCloudAi}},
      {"proxy duplicate key", {}, "tok", "", {{kCloudAi, {200, R"({"text":"a","text":"b"})"}}},
       "duplicate field `text` at line 1 column 18", false, {kCloudAi}},
      {"proxy refused", {}, "tok", "!", {}, "network: refusing http://10.0.0.1/v1/ai: only https URLs are fetched",
       false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TestHttpServer& server = peer.server;
    // The peer serves all the cases and its record keeps growing, so the requests of this case are
    // those from this index on.
    const int before = server.requests();
    for (const auto& [path, reply] : c.replies) server.set(path, reply);
    RecordingCloud cloud;
    cloud.keys = c.keys;
    cloud.token = c.token;
    // The refused base is plain http on another host, so the call has to fail before anything
    // reaches the peer.
    cloud.base = c.base_suffix == "!" ? "http://10.0.0.1/" : server.origin() + c.base_suffix;
    // Standard error is captured around the one call, and the capture has to be ended before the
    // next case begins another.
    testing::internal::CaptureStderr();
    const Result<std::string> result = llm_complete(cloud, "the system", "the input");
    const std::string logged = testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.ok() ? *result : result.error(), c.result);
    EXPECT_EQ(result.ok(), c.ok);
    std::vector<std::string> requested;
    const std::vector<test::TestHttpServer::Request> received = server.received();
    for (std::size_t i = static_cast<std::size_t>(before); i < received.size(); ++i) {
      requested.push_back(received[i].path);
    }
    EXPECT_EQ(requested, c.requested);
    // A configured key must settle the matter without touching the account. With no key the token
    // is asked for exactly once, also when signed out, where its failure becomes kNoAiConfigured.
    EXPECT_EQ(cloud.token_requests, c.keys.contains("anthropic") || c.keys.contains("openai") ? 0 : 1);
    // Neither keys, token nor prompt texts may show up in the log, whether the call succeeds or
    // fails.
    for (const char* secret : {"sk-a", "sk-o", "tok", "the input", "the system"}) {
      EXPECT_EQ(logged.find(secret), std::string::npos) << secret << " in " << logged;
    }
    if (!requested.empty() && requested.back() == kCloudAi) {
      const test::TestHttpServer::Request request = received.back();
      EXPECT_EQ(request.body, R"({"input":"the input","system":"the system"})");
      EXPECT_EQ(request.header("Authorization"), "Bearer tok");
      EXPECT_EQ(request.header("Content-Type"), "application/json");
    }
  }
}

TEST(LlmDispatch, ProxyFailuresInTransportNameTheirCause) {
  RecordingCloud cloud;
  cloud.token = "tok";
  {
    // The inner scope ends the server before the call, while its address stays behind in
    // cloud.base.
    test::TestHttpServer gone;
    cloud.base = gone.origin();
  }
  const Result<std::string> result = llm_complete(cloud, "s", "u");
  ASSERT_FALSE(result.ok());
  // Only the prefix is fixed, since the rest describes the failed connection.
  EXPECT_TRUE(result.error().starts_with("network: ")) << result.error();
}

TEST(LlmDispatch, ReadsTheModelVariablesAtEachCall) {
  Peer peer(false);
  peer.server.set(kMessages, {200, anthropic_reply("A")});
  peer.server.set(kCompletions, {200, openai_reply("O")});
  struct Case {
    const char* provider;
    const char* variable;
    std::optional<std::string> value;
    std::string model;
  };
  // Two different values in a row for one variable show that the model is not remembered from an
  // earlier call; the unset variable brings back the default.
  const Case cases[] = {
      {"anthropic", "QUILLON_ANTHROPIC_MODEL", "claude-one", "claude-one"},
      {"anthropic", "QUILLON_ANTHROPIC_MODEL", "claude-two", "claude-two"},
      {"anthropic", "QUILLON_ANTHROPIC_MODEL", "", ""},
      {"anthropic", "QUILLON_ANTHROPIC_MODEL", std::nullopt, "claude-haiku-4-5-20251001"},
      {"openai", "QUILLON_OPENAI_MODEL", "gpt-one", "gpt-one"},
      {"openai", "QUILLON_OPENAI_MODEL", std::nullopt, "gpt-4o-mini"},
  };
  for (const Case& c : cases) {
    // Overrides the cleared variable of the Peer for this round only.
    ScopedEnv model(c.variable, c.value);
    RecordingCloud cloud;
    cloud.keys = {{c.provider, "k"}};
    ASSERT_TRUE(llm_complete(cloud, "s", "u").ok());
    // The search includes the quotes on both sides of the model, so a longer name that merely
    // contains it does not match.
    const std::string body = peer.server.received().back().body;
    EXPECT_NE(body.find("\"model\":\"" + c.model + "\""), std::string::npos) << body;
  }
}

}  // namespace
}  // namespace quillon
