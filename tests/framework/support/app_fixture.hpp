#pragma once
// An application on the fake host with the hand-driven runtime and the
// generated access table, for unit tests.

#include <functional>
#include <memory>

#include "framework/acl/generated.hpp"
#include "framework/core/app.hpp"
#include "framework/fake/fake_host.hpp"
#include "framework/fake/manual_runtime.hpp"

namespace parlavo::fw::testing {

inline std::shared_ptr<const AccessTable> generated_table() {
  static const auto table = std::make_shared<const AccessTable>(generated_access_table_data());
  return table;
}

struct AppFixture {
  explicit AppFixture(CommandHandler handler = {}, std::function<void(AppBuilder&)> configure = {}) {
    auto owned = std::make_unique<FakeHost>();
    host = owned.get();
    for (const auto* label : {"main", "recording_overlay", "notice_overlay"}) host->add_window(label);
    AppBuilder builder(std::move(owned), runtime);
    builder.command_handler(std::move(handler));
    if (configure) configure(builder);
    AppContext context;
    context.access = generated_table();
    auto built = std::move(builder).build(std::move(context));
    app = std::move(*built);
  }

  // Runs main-thread tasks and runtime tasks until neither has any left.
  void settle() {
    while (host->pump() + runtime->run_until_idle() > 0) {
    }
  }

  FakeHost* host = nullptr;
  std::shared_ptr<ManualRuntime> runtime = std::make_shared<ManualRuntime>();
  std::unique_ptr<App> app;
};

inline Answer resolved(std::string json) { return {Answer::Kind::Resolved, std::move(json)}; }
inline Answer rejected(std::string_view message) { return {Answer::Kind::Rejected, json_string(message)}; }

}  // namespace parlavo::fw::testing
