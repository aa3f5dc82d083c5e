#pragma once
// A program command as the page called it, and the handler that takes it.

#include <functional>
#include <string>

#include "framework/command/responder.hpp"
#include "framework/core/types.hpp"
#include "runtime/json.hpp"

namespace parlavo::fw {

class App;

struct Invocation {
  std::string command;     // exact bytes
  nlohmann::json payload;  // always an object; {} when the page sent no arguments
  CallerContext caller;
  Responder responder;
  App* app = nullptr;  // the application, which outlives every invocation
};

// True: the invocation was taken (the handler may move out of it and answers
// exactly once, now or later). False: no command has this name; the framework
// answers "command {name} not found".
using CommandHandler = std::function<bool(Invocation& invocation)>;

}  // namespace parlavo::fw
