/*
 * Sends a system prompt and a user text to a language model over HTTP and returns the reply text
 * or an error. `llm_complete` picks one route: a stored Anthropic key first, then an OpenAI key,
 * then the cloud proxy with the account's token; a failed call is not retried on the next route.
 * The two keyed routes build their own body, share `call_provider` for the POST and the parsing,
 * and walk the reply with lookups that pass null along, so a missing level ends as a single shape
 * error. The proxy route handles its own statuses and reports plain texts.
 */
#include "ai/llm_provider.h"

#include <nlohmann/json.hpp>

#include <utility>
#include <vector>

#include "config/environment.h"
#include "logging/log_line.h"
#include "model/words.h"
#include "net/http_client.h"
#include "preparation/cloud_services.h"
#include "records/json_value_reader.h"

namespace quillon {
namespace {

constexpr std::size_t kErrorBodyChars = 300;
// The single-precision 0.2 the providers are sent, written widened: 0.20000000298023224.
constexpr double kTemperature = static_cast<double>(0.2f);

// Callers append paths that begin with a slash, so a base ending in "//" would otherwise give
// three in a row. A base of slashes alone becomes empty.
std::string without_trailing_slashes(std::string base) {
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

// The base address of a provider: the environment's when set, else the provider's own.
std::string provider_base(const char* variable, std::string_view own) {
  // Read again on each call, unlike the model name, which a provider object reads once when it is
  // built.
  return without_trailing_slashes(env_text(variable).value_or(std::string(own)));
}

std::string compact(const nlohmann::json& value) {
  // The `replace` handler writes U+FFFD for invalid UTF-8; the default handler would throw, and
  // nothing here catches that.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A whole reply as JSON, strictly: a key twice or text after the value is a reading error.
Result<nlohmann::json> read_reply_json(std::string_view text) {
  JsonReader reader(text);
  // The reader reports trouble by throwing `JsonError`; it is turned into a Result here so that
  // callers handle one kind of failure.
  try {
    nlohmann::json value = read_json_tree(reader);
    reader.finish();
    return value;
  } catch (JsonError& e) {
    return make_error(std::move(e.message));
  }
}

// The first `kErrorBodyChars` characters of an error body, invalid UTF-8 replaced.
std::string error_body(std::string body) {
  const std::string text = to_valid_utf8(std::move(body));
  // The limit counts characters while `substr` counts bytes, hence the conversion: 300 two-byte
  // characters keep 600 bytes, and no character is cut in half.
  return text.substr(0, byte_length_of_chars(text, kErrorBodyChars));
}

// One POST of a model call. An error status whose body is over the cap is that status with an empty
// body; a refused address is logged (it names the configured base, nothing secret).
Result<HttpResponse, HttpFailure> post_model_call(HttpClient& client, HttpPostRequest request) {
  // Set here for every model call, replacing whatever the caller put in the request.
  request.max_bytes = kLlmMaxReplyBytes;
  Result<HttpResponse, HttpFailure> got = client.post(request);
  if (got.ok()) return got;
  const HttpFailure& failure = got.error();
  // A 500 with an oversized body becomes a 500 with an empty one, so the caller reports the status
  // and not a transport failure. An oversized 200 stays a failure, since its answer can't be read.
  if (failure.kind == HttpFailureKind::TooLarge && failure.status >= 400) return HttpResponse{failure.status, {}};
  if (failure.kind == HttpFailureKind::Refused) log_line("llm: " + failure.text);
  return got;
}

LlmError transport_error(const HttpFailure& failure) {
  // Tested before the text search below, so a refusal whose text happens to mention a timeout
  // still counts as offline.
  if (failure.kind == HttpFailureKind::Refused) return LlmError::offline();
  const bool timed_out = failure.kind == HttpFailureKind::Timeout ||
                         failure.text.find("timed out") != std::string::npos ||
                         failure.text.find("timeout") != std::string::npos;
  return timed_out ? LlmError::timeout() : LlmError::offline();
}

// The provider's call: the reply read as JSON, or the error.
Result<nlohmann::json, LlmError> call_provider(const std::string& url,
                                               std::vector<std::pair<std::string, std::string>> headers,
                                               const nlohmann::json& body, std::chrono::milliseconds timeout) {
  // Added here for both providers, which pass only their own headers.
  headers.emplace_back("Content-Type", "application/json");
  const Result<HttpResponse, HttpFailure> got = post_model_call(
      shared_http_client(), {.url = url, .headers = std::move(headers), .body = compact(body), .timeout = timeout});
  if (!got.ok()) return make_error(transport_error(got.error()));
  // Must come before the parsing: an error body need not be JSON, and it is quoted as text with
  // its status.
  if (got->status >= 400) {
    return make_error(LlmError::provider("http " + std::to_string(got->status) + ": " + error_body(got->body)));
  }
  Result<nlohmann::json> reply = read_reply_json(got->body);
  if (!reply.ok()) return make_error(LlmError::provider("Failed to read JSON: " + reply.error()));
  return std::move(reply).value();
}

// The trimmed text at `text` when it is a string that is not empty after trimming.
std::optional<std::string> usable_text(const nlohmann::json* text) {
  if (text == nullptr || !text->is_string()) return std::nullopt;
  // `trimmed` is a view into the string inside the reply, so the return below copies it. " Hi \n"
  // gives "Hi", and a text of white space alone gives none.
  const std::string_view trimmed = trim_white_space(text->get_ref<const std::string&>());
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// `value[key]` when `value` is an object holding `key`.
const nlohmann::json* member(const nlohmann::json* value, const char* key) {
  // Null in gives null out, so lookups can be nested without a check at each level. The result
  // points into `value` and is valid only while that reply lives.
  if (value == nullptr || !value->is_object()) return nullptr;
  const auto found = value->find(key);
  return found == value->end() ? nullptr : &*found;
}

// The first element of `value` when it is an array that is not empty.
const nlohmann::json* first_element(const nlohmann::json* value) {
  // The emptiness check has to precede `front()`, which is undefined on an empty array.
  return value != nullptr && value->is_array() && !value->empty() ? &value->front() : nullptr;
}

LlmReply answer_or_shape_error(std::optional<std::string> answer, const nlohmann::json& reply) {
  if (answer) return std::move(*answer);
  // An answer that was blank after trimming lands here too. For the Anthropic reply {"content":[]}
  // the error text is: unexpected response shape: {"content":[]}.
  return make_error(LlmError::provider("unexpected response shape: " + compact(reply)));
}

nlohmann::json message(std::string_view role, std::string_view content) {
  return {{"content", content}, {"role", role}};
}

// The cloud proxy's answer for a signed-in account, over a client of this call's own.
Result<std::string> cloud_ai_complete(CloudServices& cloud, std::string_view system, std::string_view input) {
  Result<std::string> token = cloud.account_access_token();
  // The token's own error is dropped: this is the last route, so without a token there is no model
  // to call.
  if (!token.ok()) return make_error(std::string(kNoAiConfigured));
  const nlohmann::json body = {{"input", input}, {"system", system}};
  HttpClient client;
  const Result<HttpResponse, HttpFailure> got =
      post_model_call(client, {.url = without_trailing_slashes(cloud.cloud_base_url()) + "/v1/ai",
                               .headers = {{"Authorization", "Bearer " + *token}, {"Content-Type", "application/json"}},
                               .body = compact(body),
                               .timeout = kCloudAiTimeout});
  if (!got.ok()) return make_error("network: " + got.error().text);
  // Must precede the general check, which would otherwise report it as "cloud error 402".
  if (got->status == 402) return make_error(std::string(kOutOfCredits));
  if (got->status >= 400) return make_error("cloud error " + std::to_string(got->status));
  Result<nlohmann::json> reply = read_reply_json(got->body);
  if (!reply.ok()) return make_error(reply.error());
  const nlohmann::json* text = member(&*reply, "text");
  // Only the type is checked. Unlike the provider replies, this text is returned untrimmed, and an
  // empty string counts as an answer.
  if (text == nullptr || !text->is_string()) return make_error(std::string("cloud: bad response"));
  return text->get<std::string>();
}

}  // namespace

AnthropicProvider::AnthropicProvider(std::string key)
    : api_key(std::move(key)), model(env_text("QUILLON_ANTHROPIC_MODEL").value_or("claude-haiku-4-5-20251001")) {}

LlmReply AnthropicProvider::complete(std::string_view system, std::string_view user) const {
  return anthropic_complete(*this, system, user, kLlmCompleteTimeout, 2048);
}

LlmReply AnthropicProvider::complete_brief(std::string_view system, std::string_view user) const {
  // At most 256 tokens, an eighth of the 2048 that `complete` allows, and the brief timeout.
  return anthropic_complete(*this, system, user, kLlmBriefTimeout, 256);
}

OpenAiProvider::OpenAiProvider(std::string key)
    : api_key(std::move(key)), model(env_text("QUILLON_OPENAI_MODEL").value_or("gpt-4o-mini")) {}

LlmReply OpenAiProvider::complete(std::string_view system, std::string_view user) const {
  return openai_complete(*this, system, user, kLlmCompleteTimeout, false);
}

LlmReply OpenAiProvider::complete_brief(std::string_view system, std::string_view user) const {
  return openai_complete(*this, system, user, kLlmBriefTimeout, true);
}

LlmReply anthropic_complete(const AnthropicProvider& provider, std::string_view system, std::string_view user,
                            std::chrono::milliseconds timeout, int max_tokens) {
  // The system prompt is a field of its own here, not a message as in the OpenAI body. The
  // explicit `array` keeps the single message inside a list; plain braces around one JSON value
  // can collapse into that value.
  const nlohmann::json body = {{"max_tokens", max_tokens},
                               {"messages", nlohmann::json::array({message("user", user)})},
                               {"model", provider.model},
                               {"system", system},
                               {"temperature", kTemperature}};
  Result<nlohmann::json, LlmError> reply = call_provider(
      provider_base("QUILLON_ANTHROPIC_URL", "https://api.anthropic.com") + "/v1/messages",
      {{"x-api-key", provider.api_key}, {"anthropic-version", "2023-06-01"}}, body, timeout);
  if (!reply.ok()) return make_error(reply.error());
  // Only the first content block is read: {"content":[{"text":" Hi "}]} answers "Hi", while a
  // first block without a text string is a shape error even if a later block has one.
  return answer_or_shape_error(usable_text(member(first_element(member(&*reply, "content")), "text")), *reply);
}

LlmReply openai_complete(const OpenAiProvider& provider, std::string_view system, std::string_view user,
                         std::chrono::milliseconds timeout, bool brief) {
  nlohmann::json body = {{"messages", nlohmann::json::array({message("system", system), message("user", user)})},
                         {"model", provider.model},
                         {"temperature", kTemperature}};
  // The full call sends no token limit at all; only the brief one is capped.
  if (brief) body["max_completion_tokens"] = 256;
  Result<nlohmann::json, LlmError> reply =
      call_provider(provider_base("QUILLON_OPENAI_URL", "https://api.openai.com") + "/v1/chat/completions",
                    {{"Authorization", "Bearer " + provider.api_key}}, body, timeout);
  if (!reply.ok()) return make_error(reply.error());
  // Follows choices[0].message.content. A JSON null there is not a string, so it ends as a shape
  // error.
  const nlohmann::json* content = member(member(first_element(member(&*reply, "choices")), "message"), "content");
  return answer_or_shape_error(usable_text(content), *reply);
}

Result<std::string> llm_complete(CloudServices& cloud, std::string_view system, std::string_view input) {
  const auto key_of = [&](std::string_view provider) {
    std::optional<std::string> key = cloud.provider_key(provider);
    // A key stored as an empty string counts as no key, so the choice moves on to the next route.
    return key && !key->empty() ? key : std::nullopt;
  };
  const auto text_of = [](LlmReply reply) -> Result<std::string> {
    // Callers get one plain error text whichever route ran, so the provider's error kind ends
    // here.
    if (!reply.ok()) return make_error(display_text(reply.error()));
    return std::move(reply).value();
  };
  // With both keys stored this one wins, and the OpenAI key is not even looked up.
  if (std::optional<std::string> key = key_of("anthropic")) {
    return text_of(AnthropicProvider(std::move(*key)).complete(system, input));
  }
  if (std::optional<std::string> key = key_of("openai")) {
    return text_of(OpenAiProvider(std::move(*key)).complete(system, input));
  }
  return cloud_ai_complete(cloud, system, input);
}

}  // namespace quillon
