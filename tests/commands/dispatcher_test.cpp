/*
 * Drives commands from a fake page through the dispatcher and checks the exact text that comes
 * back. Some tests use the full registry to check that rows are bound and how arguments are
 * refused; others bind a few rows on an empty dispatcher to control what the body does. A call
 * passes through name lookup, argument decoding, managed state and then the body, and the first
 * step that fails decides the answer. Bodies may return a plain value, an expected or nothing, and
 * each form has its own answer on the page.
 */
#include "commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "commands/binding.hpp"
#include "commands/type_registry.hpp"
#include "support/app_fixture.hpp"

namespace parlavo::commands {

// A record whose keys are not in alphabetical order, as the front end's types
// are declared.
struct DeviceRecord {
  std::string index, name;
  bool is_default = false;
};
// The ordered JSON type keeps insertion order. The default type sorts its keys and would put
// is_default before name.
inline void to_json(nlohmann::ordered_json& out, const DeviceRecord& d) {
  out = {{"index", d.index}, {"name", d.name}, {"is_default", d.is_default}};
}

}  // namespace parlavo::commands

PARLAVO_IPC_TYPE_NAME(parlavo::commands::DeviceRecord, "AudioDevice");

namespace parlavo::commands {
namespace {

using fw::testing::rejected;
using fw::testing::resolved;
using nlohmann::json;

struct DispatcherFixture {
  // The dispatcher is declared ahead of the app, so it is already set when the lambda copies it.
  // The copy must come from the member, as the parameter has been moved from by then, and it gives
  // the handler its own share in the dispatcher's lifetime.
  explicit DispatcherFixture(std::shared_ptr<Dispatcher> d)
      : dispatcher(std::move(d)), app([h = dispatcher](fw::Invocation& i) { return h->dispatch(i); }) {}
  // Invokes from the main window and settles, so async rows have answered too by the time the
  // outcome is read.
  std::optional<fw::Answer> call(std::string_view name, const json& args = json::object()) {
    auto c = app.host->page("main").invoke(name, args);
    app.settle();
    return c.outcome();
  }
  std::shared_ptr<Dispatcher> dispatcher;
  fw::testing::AppFixture app;
};

DispatcherFixture registry_fixture() { return DispatcherFixture(build_type_registry().dispatcher); }

// The whole desktop set, installed as the shell installs it: a row left to
// the placeholder would answer "not available" to the page that calls it.
TEST(CommandDispatcher, EveryRowOfTheDesktopSetHasItsBody) {
  const auto dispatcher = build_type_registry().dispatcher;
  // Names are gathered instead of failing at the first gap, so one run lists every unbound row.
  std::string unbound;
  for (std::size_t row = 0; row < ipc::kCommandCount; ++row) {
    if (dispatcher->bound(row)) continue;
    if (!unbound.empty()) unbound += ", ";
    unbound += ipc::kCommands[row].name;
  }
  EXPECT_EQ(unbound, "") << "rows still answered by the placeholder";
}

// Lookup is exact: a different case or a trailing underscore makes another name, and the answer is
// then the framework's "not found".
TEST(CommandDispatcher, UnknownNamesAreLeftToTheFramework) {
  auto f = registry_fixture();
  EXPECT_EQ(f.call("Open_help"), rejected("command Open_help not found"));
  EXPECT_EQ(f.call("open_help_"), rejected("command open_help_ not found"));
}

TEST(CommandDispatcher, ArgumentsAreCheckedBeforeTheBodyRuns) {
  auto f = registry_fixture();
  // The wording separates a wrong type (1.5 or "3") from a right type out of range. 4294967296 is
  // 2^32, one more than a u32 can hold, so it is refused as an invalid value.
  const std::vector<std::pair<json, std::string>> refused{
      {{{"id", 1.5}}, "invalid args `id` for command `dismiss_notice`: invalid type: floating point `1.5`, expected u32"},
      {{{"id", -1}}, "invalid args `id` for command `dismiss_notice`: invalid value: integer `-1`, expected u32"},
      {{{"id", "3"}}, "invalid args `id` for command `dismiss_notice`: invalid type: string \"3\", expected u32"},
      {json::object(), "invalid args `id` for command `dismiss_notice`: missing required key id"},
      {{{"id", 4294967296}}, "invalid args `id` for command `dismiss_notice`: invalid value: integer `4294967296`, expected u32"},
  };
  for (const auto& [args, message] : refused) EXPECT_EQ(f.call("dismiss_notice", args), rejected(message)) << args;
  // 4294967295 is the largest u32 and passes, and the extra key x is ignored.
  EXPECT_EQ(f.call("dismiss_notice", {{"id", 4294967295u}, {"x", 1}}), resolved("null"));
  EXPECT_EQ(f.call("is_laptop"), resolved("false"));
  // A bound row decodes first and then needs its state.
  EXPECT_EQ(f.call("account_sign_in", {{"register", "yes"}}),
            rejected("invalid args `register` for command `account_sign_in`: invalid type: string \"yes\", expected a boolean"));
  // The same row with a valid argument gets past decoding and stops at the missing state, which
  // fixes the order of the two checks.
  EXPECT_EQ(f.call("account_sign_in", {{"register", true}}),
            rejected("managed state `account` for command `account_sign_in` is missing"));
}

TEST(CommandDispatcher, RowsOfOwnersNotLandedDecodeThenSayNotAvailable) {
  auto f = registry_fixture();
  // A null members value decodes, so this call reaches the state check, while -1 below is refused
  // before the state is looked for.
  EXPECT_EQ(f.call("dissolve_shared_dictionary", {{"id", "d"}, {"members", nullptr}}),
            rejected("managed state `dictionary` for command `dissolve_shared_dictionary` is missing"));
  EXPECT_EQ(f.call("dissolve_shared_dictionary", {{"id", "d"}, {"members", -1}}),
            rejected("invalid args `members` for command `dissolve_shared_dictionary`: invalid value: integer `-1`, expected u32"));
  // The update rows have landed: without the updater in place they say so.
  EXPECT_EQ(f.call("updater_check"), rejected("managed state `pending` for command `updater_check` is missing"));
}

// Sync rows answer at once, in order; async rows wait for the runtime, so a
// later sync call answers before an earlier async one.
TEST(CommandDispatcher, SyncRunsInOrderAndAsyncRunsOnTheRuntime) {
  auto d = std::make_shared<Dispatcher>();
  std::vector<std::string> ran;
  // This body returns a bare bool and must run on the main thread.
  PARLAVO_BIND(*d, is_portable, [&](CommandContext& c) {
    EXPECT_TRUE(c.app.main_thread().is_current());
    ran.push_back("sync");
    return true;
  });
  PARLAVO_BIND(*d, is_model_loading, [&](CommandContext&) -> std::expected<bool, std::string> {
    ran.push_back("async");
    return true;
  });
  DispatcherFixture f(d);
  // Invoked on the page directly because the fixture's call settles each time, which would let the
  // async row finish before the second call was made.
  auto page = f.app.host->page("main");
  auto first = page.invoke("is_model_loading", json::object());
  auto second = page.invoke("is_portable", json::object());
  // Pumping runs the main thread's queue without waiting for the runtime, so only the sync row has
  // answered at this point.
  f.app.host->pump();
  EXPECT_FALSE(first.outcome());
  EXPECT_EQ(second.outcome(), resolved("true"));
  EXPECT_EQ(ran, std::vector<std::string>{"sync"});
  f.app.settle();
  EXPECT_EQ(first.outcome(), resolved("true"));
  EXPECT_EQ(ran, (std::vector<std::string>{"sync", "async"}));
}

// An exception becomes a rejection made of the command's name and the exception's text, so the
// page still gets an answer and the throw does not escape into the host.
TEST(CommandDispatcher, AThrowingBodyIsAnsweredNotUnwound) {
  auto d = std::make_shared<Dispatcher>();
  PARLAVO_BIND(*d, get_app_dir_path, [](CommandContext&) -> std::expected<std::string, std::string> {
    throw std::runtime_error("disk on fire");
  });
  PARLAVO_BIND(*d, get_current_model, [](CommandContext&) -> std::expected<std::string, std::string> {
    throw std::runtime_error("no model");
  });
  DispatcherFixture f(d);
  EXPECT_EQ(f.call("get_app_dir_path"), rejected("command get_app_dir_path failed: disk on fire"));
  EXPECT_EQ(f.call("get_current_model"), rejected("command get_current_model failed: no model"));
}

// A returned error is sent to the page as it stands, without the "command ... failed" prefix that
// a thrown one gets.
TEST(CommandDispatcher, ErrorValuesAndNullSuccessAnswerInTheirForm) {
  auto d = std::make_shared<Dispatcher>();
  PARLAVO_BIND(*d, open_log_dir, [](CommandContext&) -> std::expected<void, std::string> { return {}; });
  PARLAVO_BIND(*d, get_log_dir_path,
               [](CommandContext&) -> std::expected<std::string, std::string> { return std::unexpected("gone"); });
  // The parameters after the context take the row's arguments, with a null source arriving as an
  // empty optional. A body that returns nothing answers null, like a successful void result.
  PARLAVO_BIND(*d, report_window_error, [](CommandContext&, std::string m, std::optional<std::string> s) {
    EXPECT_EQ(m, "boom");
    EXPECT_FALSE(s);
  });
  DispatcherFixture f(d);
  EXPECT_EQ(f.call("open_log_dir"), resolved("null"));
  EXPECT_EQ(f.call("get_log_dir_path"), rejected("gone"));
  EXPECT_EQ(f.call("report_window_error", {{"message", "boom"}, {"source", nullptr}}), resolved("null"));
}

// Records keep their declared key order on the wire.
TEST(CommandDispatcher, RecordsAnswerWithTheirKeysInDeclaredOrder) {
  auto d = std::make_shared<Dispatcher>();
  // The vector is written as a JSON array, and the comparison is on raw text, so a change in key
  // order fails the test even if the values are equal.
  PARLAVO_BIND(*d, get_available_microphones,
               [](CommandContext&) -> std::expected<std::vector<DeviceRecord>, std::string> {
                 return std::vector<DeviceRecord>{{"default", "Default", true}};
               });
  DispatcherFixture f(d);
  EXPECT_EQ(f.call("get_available_microphones"), resolved(R"([{"index":"default","name":"Default","is_default":true}])"));
}

}  // namespace
}  // namespace parlavo::commands
