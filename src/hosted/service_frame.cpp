/*
 * Supplies the steps shared by the hosted clients: obtaining client, address and token, renewing a
 * refused token, and sending with the bearer attached. Each step turns its failure into an error
 * value, so a caller can stop at the first one. The address check comes before the token is used,
 * and the token is checked as a header value before sending.
 */
#include "hosted/service_frame.hpp"

#include <spdlog/spdlog.h>

#include "runtime/log.hpp"
#include "runtime/loopback_address.hpp"

namespace parlavo::hosted {


std::expected<SharedClient, HostedError> service_http_client(account::AccountState& account) {
  auto client = account.http_client();
  if (!client) return std::unexpected(HostedError::unreachable);
  return client;
}

bool clear_text_allowed(std::string_view base) {
  return base.starts_with("https://") || base.starts_with("wss://") || is_loopback_clear_text(base);
}

std::expected<std::string, HostedError> service_address(const account::AccountState& account, std::string_view path) {
  if (!clear_text_allowed(account.api_base())) return std::unexpected(HostedError::unreachable);
  return account.api_base() + std::string(path);
}

bool header_value_ok(std::string_view value) {
  // Read as unsigned char, since with a signed char a byte such as 0xC3 would be negative and fail
  // the test against 0x20.
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

std::expected<std::string, HostedError> access_token(account::AccountState& account) {
  if (auto token = account.access_token()) return *token;
  // A stored session without a live token means signed in but not renewable now, which must not be
  // reported as signed out.
  if (account.has_stored_session()) return std::unexpected(HostedError::unreachable);
  return std::unexpected(HostedError::not_signed_in);
}

std::expected<std::string, HostedError> renew_token_once(account::AccountState& account, const std::string& refused,
                                                         std::string_view label) {
  log::get("parlavo_app_lib::refine_client")->info("{}: the access token was refused; renewing once", label);
  if (auto renewed = account.renew_access_token(refused)) return *renewed;
  return std::unexpected(HostedError::unauthorized);
}

std::expected<http::Answer, NoAnswer> send_with_token(http::Client& client,
                                                             http::Request request, const std::string& token) {
  if (!header_value_ok(token)) return std::unexpected(NoAnswer{});
  request.bearer = token;
  auto answer = client.send(request);
  if (!answer) return std::unexpected(NoAnswer{answer.error().timed_out, answer.error().cancelled});
  return std::move(*answer);
}

}  // namespace parlavo::hosted
