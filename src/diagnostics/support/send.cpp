/*
 * Posts a support message and turns each way it can end into a short label. send() checks the
 * body, gets a token and a client from the account and calls post_message; on "unauthorized" it
 * renews the token and posts once more. post_message makes a single request and maps the HTTP
 * status, looking into the answer's body only for a 400.
 */
#include "diagnostics/support/send.hpp"

#include "runtime/log.hpp"
#include "text/unicode.hpp"

namespace parlavo::diagnostics::support {

namespace {

// A JSON object with "error" set to "too_many" counts as a rate limit. Exceptions are off, so a
// body that is not JSON fails is_object() and ends as "rejected".
std::string label_of_400(const std::string& body) {
  const auto json = nlohmann::json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (json.is_object()) {
    const auto error = json.find("error");
    if (error != json.end() && error->is_string() && error->get<std::string>() == "too_many") return "rate_limited";
  }
  return "rejected";
}

}  // namespace

SendOutcome post_message(http::Client& client, const std::string& url, const std::string& token,
                         const SupportMessage& message) {
  const auto logger = log::get(kLogTarget);
  http::Request request;
  request.method = "POST";
  request.url = url;
  request.bearer = token;
  request.json_body = to_json(message).dump();
  const auto answer = client.send(request);
  if (!answer) {
    logger->warn("support: the service could not be reached (timeout: {})", answer.error().timed_out);
    return std::unexpected("unreachable");
  }
  const long status = answer->status;
  if (status >= 200 && status <= 299) return {};
  if (status == 400) {
    auto label = answer->body_too_large ? std::string("rejected") : label_of_400(answer->body);
    logger->warn("support: the message was refused ({})", label);
    return std::unexpected(std::move(label));
  }
  if (status == 404) {
    logger->info("support: the service does not take messages");
    return std::unexpected("unsupported");
  }
  logger->warn("support: the service answered {}", status);
  if (status == 401) return std::unexpected("unauthorized");
  if (status == 429) return std::unexpected("rate_limited");
  if (status >= 500 && status <= 599) return std::unexpected("service_failed");
  // Statuses not handled above, such as 403, share the label of a failed connection.
  return std::unexpected("unreachable");
}

SendOutcome send(account::AccountState& account, const SupportMessage& message) {
  const auto logger = log::get(kLogTarget);
  // Counted in characters, not bytes, and checked before a token is asked for.
  const std::size_t length = text::char_count(message.body);
  if (length < 1 || length > kMaxBodyChars) {
    logger->warn("support: the message was not sent (length {})", length);
    return std::unexpected("rejected");
  }
  auto token = account.access_token();
  // Without a token the stored session decides the label: "not_signed_in" is given only when there
  // is none.
  if (!token) return std::unexpected(account.has_stored_session() ? "unreachable" : "not_signed_in");
  auto client = account.http_client();
  if (!client || !client->usable()) return std::unexpected("unreachable");
  const std::string url = account.api_base() + "/v1/messages";
  auto first = post_message(*client, url, *token, message);
  if (first || first.error() != "unauthorized") return first;
  logger->info("support: the access token was refused; renewing once");
  auto renewed = account.renew_access_token(*token);
  if (!renewed) return std::unexpected("unauthorized");
  // The second outcome is returned as it is, so another 401 does not start a further renewal.
  return post_message(*client, url, *renewed, message);
}

}  // namespace parlavo::diagnostics::support
