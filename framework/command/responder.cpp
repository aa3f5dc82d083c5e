/*
 * Passes a call's single answer to its sink. Every answering method ends in send, which lets the
 * first answer through and drops the rest, while destruction and move assignment settle a call
 * that is still open.
 */
#include "framework/command/responder.hpp"

#include <fmt/format.h>

#include "runtime/json.hpp"
#include "runtime/log.hpp"

namespace parlavo::fw {

// Bytes that are not UTF-8 are replaced instead of making dump throw; the destructor also comes
// through here.
std::string json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Responder::Responder(std::string command, AnswerSink sink)
    : state_(std::make_unique<State>(std::move(command), std::move(sink))) {}

Responder& Responder::operator=(Responder&& other) noexcept {
  // Without this test, self-assignment would reject the responder's own open call.
  if (this != &other) {
    drop_unanswered();
    state_ = std::move(other.state_);
  }
  return *this;
}

Responder::~Responder() { drop_unanswered(); }

void Responder::drop_unanswered() {
  if (!state_ || state_->answered.load()) return;
  log::get("parlavo_app_lib::framework")->error("command {} did not answer", state_->command);
  reject_text(fmt::format("command {} did not answer", state_->command));
}

void Responder::send(Answer answer) {
  // The exchange reads and sets in one step, so of two threads answering together only one gets
  // past.
  if (!state_ || state_->answered.exchange(true)) return;
  if (state_->sink) state_->sink(std::move(answer));
}

void Responder::resolve(RawJson value) { send({Answer::Kind::Resolved, std::move(value.text)}); }
void Responder::reject(RawJson error_value) { send({Answer::Kind::Rejected, std::move(error_value.text)}); }
void Responder::reject_text(std::string_view message) { send({Answer::Kind::Rejected, json_string(message)}); }
void Responder::transport_fault(std::string message) { send({Answer::Kind::TransportFault, std::move(message)}); }

void Responder::set_command(std::string command) {
  if (state_) state_->command = std::move(command);
}

bool Responder::answered() const noexcept { return !state_ || state_->answered.load(); }

}  // namespace parlavo::fw
