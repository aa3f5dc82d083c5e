/*
 * Turns a page's message into a parsed command, has the access table admit it, then hands it to a
 * framework command or the program's handler. The responder travels along: it belongs to the call
 * until the text is parsed, and to the invocation afterwards. Unreadable messages end as transport
 * faults, refused or unknown commands as rejections.
 */
#include "framework/command/router.hpp"

#include <fmt/format.h>

namespace parlavo::fw {

using nlohmann::json;

Result<ParsedMessage> parse_page_message(std::string_view text, const MessageLimits& limits) {
  if (text.size() > limits.max_bytes) {
    return fail(fmt::format("message of {} bytes is larger than the limit of {} bytes", text.size(), limits.max_bytes));
  }
  // The callback sees each container open with its depth; once one is too
  // deep everything is discarded, so no deep value is ever built.
  bool too_deep = false;
  // The outermost container opens at depth 0, so with max_depth 64 sixty-four levels pass and the
  // next, opening at depth 64, is refused.
  const json::parser_callback_t guard = [&](int depth, json::parse_event_t event, json&) {
    const bool opens = event == json::parse_event_t::object_start || event == json::parse_event_t::array_start;
    if (opens && depth >= limits.max_depth) too_deep = true;
    return !too_deep;
  };
  json doc = json::parse(text, guard, false);
  // Tested first, since a document discarded for its depth would otherwise be reported as invalid
  // JSON.
  if (too_deep) return fail(fmt::format("message nested deeper than {} levels", limits.max_depth));
  if (doc.is_discarded()) return fail("message is not valid JSON");
  if (!doc.is_object() || !doc.contains("cmd") || !doc["cmd"].is_string()) {
    return fail("message has no command name");
  }
  ParsedMessage out{doc["cmd"].get<std::string>(), json::object()};
  if (const auto it = doc.find("args"); it != doc.end() && !it->is_null()) {
    if (!it->is_object()) return fail("message arguments are not an object");
    out.args = std::move(*it);
  }
  return out;
}

Router::Router(std::shared_ptr<const AccessTable> access, CommandHandler program, FrameworkCommands framework,
               MessageLimits limits)
    : access_(std::move(access)), program_(std::move(program)), framework_(std::move(framework)), limits_(limits) {}

void Router::handle(PageCall call, App* app) const {
  auto message = parse_page_message(call.request_json, limits_);
  if (!message) {
    call.responder.transport_fault(message.error().message);
    return;
  }
  call.responder.set_command(message->command);
  Invocation inv{std::move(message->command), std::move(message->args), std::move(call.caller),
                 std::move(call.responder), app};
  // Admission precedes the lookup, so a refused key gets the same kind of answer whether or not a
  // command exists for it.
  auto admission = access_->admit(inv.command, inv.caller);
  if (!admission) {
    inv.responder.reject_text(admission.error().message);
    return;
  }
  if (inv.command.starts_with(kPluginPrefix)) {
    const auto it = framework_.find(inv.command);
    if (it == framework_.end()) {
      inv.responder.reject_text(fmt::format("command {} is not available on this platform", inv.command));
      return;
    }
    it->second(inv, *admission);
    return;
  }
  // A handler that returns false must leave the responder in place; had it moved it away, this
  // rejection would reach nobody.
  if (!program_ || !program_(inv)) {
    // Not taken: the invocation is still ours to answer.
    inv.responder.reject_text(fmt::format("command {} not found", inv.command));
  }
}

}  // namespace parlavo::fw
