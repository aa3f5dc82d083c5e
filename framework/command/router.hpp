#pragma once
// The router of page calls: every message a page sends arrives here on the
// main thread, in arrival order, and is answered exactly once.

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "framework/acl/access_table.hpp"
#include "framework/command/invocation.hpp"
#include "runtime/error.hpp"

namespace parlavo::fw {

// One message from a page: `{"cmd": name, "args": {...}}`.
struct PageCall {
  CallerContext caller;
  std::string request_json;
  Responder responder;
};

// Larger or deeper messages are refused as transport faults without being
// parsed into values.
struct MessageLimits {
  std::size_t max_bytes = 16u << 20;
  int max_depth = 64;
};

// A framework command behind an admitted key.
using FrameworkCommand = std::function<void(Invocation& invocation, const AccessTable::Admission& admission)>;
using FrameworkCommands = std::map<std::string, FrameworkCommand, std::less<>>;

struct ParsedMessage {
  std::string command;
  nlohmann::json args;
};
// Transport-level reading of a message; an error is a transport fault.
Result<ParsedMessage> parse_page_message(std::string_view text, const MessageLimits& limits);

class Router {
 public:
  Router(std::shared_ptr<const AccessTable> access, CommandHandler program, FrameworkCommands framework,
         MessageLimits limits = {});

  // Main thread.
  void handle(PageCall call, App* app) const;

 private:
  std::shared_ptr<const AccessTable> access_;
  CommandHandler program_;
  FrameworkCommands framework_;
  MessageLimits limits_;
};

}  // namespace parlavo::fw
