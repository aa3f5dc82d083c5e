#pragma once
// Sending one support message: the body check, the token, one POST to
// "/v1/messages", and one renewal after a refused token. Nothing is queued.

#include <expected>
#include <string>

#include "diagnostics/support/message.hpp"
#include "http/client.hpp"
#include "managers/account/account_state.hpp"

namespace parlavo::diagnostics::support {

// Success, or one of "not_signed_in", "unauthorized", "rate_limited",
// "rejected", "unreachable", "service_failed", "unsupported".
using SendOutcome = std::expected<void, std::string>;

SendOutcome post_message(http::Client& client, const std::string& url, const std::string& token,
                         const SupportMessage& message);

SendOutcome send(account::AccountState& account, const SupportMessage& message);

}  // namespace parlavo::diagnostics::support
