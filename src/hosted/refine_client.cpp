/*
 * Sends refinement and voice-editing requests to the service and keeps a pooled connection warm
 * for them. `refine` and `command` serialize their request and share `call`, which finds client
 * and address and lets `authenticated_call` run `post_json` once, or twice after a refused token.
 * `post_json` maps statuses and bodies to an Answer or an error. Requests and warm-ups both note
 * their time in the shared `service_use`, which `warm_up_due` reads.
 */
#include "hosted/refine_client.hpp"

#include <spdlog/spdlog.h>

#include "hosted/strict_json.hpp"
#include "runtime/json.hpp"
#include "runtime/log.hpp"
#include "text/unicode.hpp"

namespace parlavo::hosted::refine_client {

namespace {

std::shared_ptr<spdlog::logger> logger() { return log::get("parlavo_app_lib::refine_client"); }

std::expected<Answer, HostedError> post_json(const ServiceContext& context, http::Client& client,
                                             const std::string& address, const std::string& token,
                                             std::string_view label, const std::string& body,
                                             const CancelFlag& cancel) {
  // Noted before sending, so an attempt that fails also counts as recent use and holds back the
  // next warm-up.
  context.service_use->note(context.clock->now());
  http::Request request;
  request.method = "POST";
  request.url = address;
  request.json_body = body;
  request.timeout = context.request_limit;
  request.cancel = cancel;
  auto answer = send_with_token(client, std::move(request), token);
  if (!answer) {
    // A cancelled request is the caller's own wish and is not worth a warning, yet it returns the
    // same unreachable as a lost connection.
    if (!answer.error().cancelled)
      logger()->warn("{}: the service could not be reached (timeout: {})", label, answer.error().timed_out);
    return std::unexpected(HostedError::unreachable);
  }
  const long status = answer->status;
  if (status < 200 || status > 299) {
    logger()->warn("{}: the service answered {}", label, status);
    // These two statuses can carry a specific refusal in the body. Without a matching label a 422
    // becomes unreachable and a 502 service_failed; an oversized body is never searched for one.
    if (status == 422 || status == 502) {
      if (auto refusal = refusal_label(status, answer->body_too_large ? std::string_view{} : answer->body))
        return std::unexpected(*refusal);
      return std::unexpected(status == 422 ? HostedError::unreachable : HostedError::service_failed);
    }
    return std::unexpected(kind_of_status(status));
  }
  auto parsed = answer->body_too_large ? std::nullopt : parse_answer(answer->body);
  if (!parsed) {
    logger()->warn("{}: the service answered something unreadable", label);
    return std::unexpected(HostedError::unreachable);
  }
  // Trimming serves only this test: an answer of nothing but white space is an error, while any
  // other text is returned with its outer spaces intact.
  if (text::trim(parsed->text).empty()) return std::unexpected(HostedError::empty);
  return *parsed;
}

// The address is settled before any token is fetched, so a base that may not receive the token
// ends the call early. `body` is serialized once and reused for the attempt after a renewal. The
// lambda may capture by reference because `authenticated_call` finishes before this function
// returns.
std::expected<Answer, HostedError> call(const ServiceContext& context, std::string_view path, std::string_view label,
                                        const std::string& body, const CancelFlag& cancel) {
  auto client = service_http_client(*context.account);
  if (!client) return std::unexpected(client.error());
  auto address = service_address(*context.account, path);
  if (!address) return std::unexpected(address.error());
  std::function<std::expected<Answer, HostedError>(const std::string&)> once = [&](const std::string& token) {
    return post_json(context, **client, *address, token, label, body, cancel);
  };
  return authenticated_call<Answer>(*context.account, label, once);
}

}  // namespace

std::string to_json(const RefineRequest& request) {
  nlohmann::ordered_json body;
  body["transcript"] = request.transcript;
  if (request.dictation_id) body["dictation_id"] = *request.dictation_id;
  body["prompt_id"] = request.prompt_id;
  body["terms"] = request.terms;
  if (request.app) body["app"] = *request.app;
  if (request.style_variant) body["style_variant"] = *request.style_variant;
  if (request.addendum) body["addendum"] = *request.addendum;
  // The replace handler turns invalid UTF-8 into U+FFFD; the default handler would throw on a
  // transcript with a broken byte.
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string to_json(const CommandRequest& request) {
  nlohmann::ordered_json body;
  body["text"] = request.text;
  body["instruction"] = request.instruction;
  body["terms"] = request.terms;
  return body.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::expected<Answer, HostedError> refine(const ServiceContext& context, const RefineRequest& request,
                                          const CancelFlag& cancel) {
  return call(context, "/v1/refine", "cleanup", to_json(request), cancel);
}

std::expected<Answer, HostedError> command(const ServiceContext& context, const CommandRequest& request,
                                           const CancelFlag& cancel) {
  return call(context, "/v1/command", "editing by voice", to_json(request), cancel);
}

// `refined_by` may be missing but not of another type: {"text":"Hi"} is accepted,
// {"text":"Hi","refined_by":null} is rejected whole.
std::optional<Answer> parse_answer(std::string_view body) {
  auto document = parse_strict(body);
  if (!document || !document->is_object()) return std::nullopt;
  auto text = document->find("text");
  if (text == document->end() || !text->is_string()) return std::nullopt;
  Answer answer{text->get<std::string>(), std::nullopt};
  auto by = document->find("refined_by");
  if (by != document->end()) {
    if (!by->is_string()) return std::nullopt;
    answer.refined_by = by->get<std::string>();
  }
  return answer;
}

// The label must belong to its status: "unusable_answer" under a 422 gives nothing, and the caller
// falls back to the plain status.
std::optional<HostedError> refusal_label(long status, std::string_view body) {
  std::string_view expected;
  HostedError kind{};
  if (status == 422) {
    expected = "not_an_edit";
    kind = HostedError::not_an_edit;
  } else if (status == 502) {
    expected = "unusable_answer";
    kind = HostedError::unusable_answer;
  } else {
    return std::nullopt;
  }
  auto document = parse_strict(body);
  if (!document || !document->is_object()) return std::nullopt;
  auto error = document->find("error");
  if (error == document->end() || !error->is_string() || error->get<std::string>() != expected) return std::nullopt;
  return kind;
}

// Due when nothing was noted yet, or once the full window has passed: with the last use at 100 s,
// 149 s is not due and 150 s is.
bool warm_up_due(const ServiceContext& context) {
  auto last = context.service_use->last();
  return !last || context.clock->now() - *last >= kWarmWindow;
}

void start_warm_up(const ServiceContext& context) {
  if (!service_http_client(*context.account)) return;
  auto address = service_address(*context.account, "/health");
  if (!address) return;
  // Noted only once client and address are known to be usable, and before the task is queued, so a
  // `warm_up_due` asked right afterwards already says no. This function does not ask it itself.
  context.service_use->note(context.clock->now());
  // The task gets its own copy of the context, whose shared pointers keep the account, clock and
  // the rest alive after the caller has gone.
  context.executor->spawn_blocking([context, address = *address] { warm_connection(context, address); });
}

void warm_connection(const ServiceContext& context, const std::string& address) {
  const auto started = context.clock->now();
  auto client = service_http_client(*context.account);
  if (!client) return;
  http::Request request;
  request.method = "GET";
  request.url = address;
  request.timeout = kWarmUpLimit;
  // Sent directly and not through `send_with_token`, so no bearer is attached. The status is not
  // looked at: any answer means the connection was made.
  auto answer = (*client)->send(request);
  if (!answer) {
    logger()->debug("cleanup connection not warmed (timeout: {})", answer.error().timed_out);
    return;
  }
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(context.clock->now() - started).count();
  logger()->debug("cleanup connection warmed in {}ms", elapsed);
}

}  // namespace parlavo::hosted::refine_client
