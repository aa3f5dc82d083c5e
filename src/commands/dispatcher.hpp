#pragma once
// The command dispatcher: the framework's command handler. It finds a call's
// row in the command table, runs sync rows on the receiving (main) thread in
// arrival order and moves async rows into a runtime task, where they decode
// and answer. A row without a bound body decodes its arguments and answers
// that its owner is not available yet.

#include <array>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/command/invocation.hpp"
#include "ipc_types/catalogue.hpp"
#include "runtime/json.hpp"

namespace parlavo::commands {

// Decodes the arguments, runs the body and answers, on the calling thread.
using BoundBody = std::function<void(fw::Invocation& invocation)>;

class Dispatcher : public std::enable_shared_from_this<Dispatcher> {
 public:
  // Fatal when the row already has a body: each row is bound once.
  void bind_row(std::size_t row, BoundBody body);
  bool bound(std::size_t row) const { return static_cast<bool>(bodies_.at(row)); }

  // The command handler. False: no row has this name.
  bool dispatch(fw::Invocation& invocation) const;

 private:
  void run(std::size_t row, fw::Invocation& invocation) const;

  std::array<BoundBody, ipc::kCommandCount> bodies_;
};

// The text of an unbound row's answer.
std::string not_available_message(const ipc::CommandRow& row);

// The placeholder's argument check against the row's type expressions: the
// first failing key in the framework's text, or none.
std::optional<std::string> check_row_args(const ipc::CommandRow& row, const nlohmann::json& payload);

}  // namespace parlavo::commands
