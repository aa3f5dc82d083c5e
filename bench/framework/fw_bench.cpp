// The framework's own costs on the fake host: one command round trip through
// the router (parse, admission, decode, dispatch, answer handed back on the
// main thread) and one event fanned out to three windows.

#include <benchmark/benchmark.h>

#include "framework/command/args.hpp"
#include "support/app_fixture.hpp"

namespace parlavo::fw {
namespace {

CommandHandler dismiss_notice_handler() {
  return [](Invocation& inv) {
    if (inv.command != "dismiss_notice") return false;
    auto id = Args(inv).required<std::uint32_t>("id");
    if (id) {
      inv.responder.resolve(RawJson{"true"});
    } else {
      inv.responder.reject_text(id.error().message);
    }
    return true;
  };
}

void CommandRoundTrip(benchmark::State& state) {
  testing::AppFixture f(dismiss_notice_handler());
  auto page = f.host->page("notice_overlay");
  const std::string request = R"({"cmd":"dismiss_notice","args":{"id":17}})";
  for (auto _ : state) {
    auto call = page.call(request);
    f.host->pump();
    if (!call.outcome()) state.SkipWithError("no answer");
    benchmark::DoNotOptimize(call);
  }
}
BENCHMARK(CommandRoundTrip)->Unit(benchmark::kMicrosecond);

void EventFanOutToThreeWindows(benchmark::State& state) {
  testing::AppFixture f;
  for (const auto* label : {"main", "recording_overlay", "notice_overlay"}) f.host->page(label).listen("mic-level", 1);
  f.settle();
  for (auto _ : state) {
    if (!f.app->events().emit("mic-level", RawJson{"0.42"})) state.SkipWithError("emit failed");
    f.host->pump();
  }
  for (const auto* label : {"main", "recording_overlay", "notice_overlay"}) {
    if (f.host->page(label).received().empty()) state.SkipWithError("not delivered");
  }
}
BENCHMARK(EventFanOutToThreeWindows)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace parlavo::fw
