#pragma once
// Running a command's body as a task of the asynchronous runtime: the whole
// invocation moves into the task, which nobody awaits or cancels. When the
// caller has gone by the time the task answers, the host drops the answer.

#include <functional>
#include <memory>

#include "framework/command/invocation.hpp"
#include "framework/core/app.hpp"

namespace parlavo::fw {

inline void spawn_command(Invocation& invocation, std::function<void(Invocation&)> body) {
  auto task = std::make_shared<Invocation>(std::move(invocation));
  task->app->runtime().spawn([task, body = std::move(body)] { body(*task); });
}

}  // namespace parlavo::fw
