#pragma once
// The one-shot answer channel of a page call, usable from any thread.

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "framework/core/types.hpp"

namespace parlavo::fw {

struct Answer {
  enum class Kind {
    Resolved,       // `text` is the JSON value
    Rejected,       // `text` is the error value, a JSON string
    TransportFault  // `text` is a plain message; the page's call fails with an error object
  };
  Kind kind = Kind::Resolved;
  std::string text;
  bool operator==(const Answer&) const = default;
};

// Receives the answer exactly once, on the answering thread; the host
// marshals it to where the page's reply object lives and drops it when the
// caller has gone.
using AnswerSink = std::function<void(Answer)>;

class Responder {
 public:
  Responder() = default;
  Responder(std::string command, AnswerSink sink);
  Responder(Responder&&) noexcept = default;
  Responder& operator=(Responder&& other) noexcept;
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;
  // A responder dropped without an answer rejects "command {} did not answer"
  // and logs it, so the page's call never hangs.
  ~Responder();

  // Each answers only when nothing was answered yet; later answers are ignored.
  void resolve(RawJson value);
  void reject(RawJson error_value);
  // A framework refusal: `message` sent as a JSON string.
  void reject_text(std::string_view message);
  void transport_fault(std::string message);

  bool answered() const noexcept;
  // The command named in the "did not answer" text.
  void set_command(std::string command);

 private:
  void send(Answer answer);
  void drop_unanswered();

  struct State {
    std::string command;
    AnswerSink sink;
    std::atomic<bool> answered{false};
  };
  std::unique_ptr<State> state_;
};

// A JSON string literal holding `text`.
std::string json_string(std::string_view text);

}  // namespace parlavo::fw
