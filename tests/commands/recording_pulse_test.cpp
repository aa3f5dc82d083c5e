// The microphone list and the level preview through the dispatcher on a
// sound server of the test's own with a pipe microphone.

#include <gtest/gtest.h>

#include "../recording/pulse_fixture.hpp"
#include "audio_io/pulse/pulse_endpoint_control.hpp"
#include "audio_io/pulse/pulse_host.hpp"
#include "commands/level_preview.hpp"
#include "commands/type_registry.hpp"
#include "support/app_fixture.hpp"

namespace parlavo::commands {
namespace {

using fw::testing::resolved;
using nlohmann::json;

// Puts the recording manager on a private sound server and runs the microphone commands against
// it. Set-up starts the server, then builds the manager with PulseAudio's host and endpoint
// control in place of the base services' own, and manages it for the commands. One test reads the
// device list; the other asks the server itself whether a capture stream exists, so it does not
// rely on the manager's word.
class RecordingRowsOnPulse : public recording::rectest::ManagerHarness {
 protected:
  void SetUp() override {
    PARLAVO_REQUIRE_PULSE();
    server_ = std::make_unique<recording::rectest::PrivateSoundServer>();
    ASSERT_TRUE(server_->ok()) << "the private sound server did not start";
    f.app->state().manage(store_);
    f.app->state().manage(preview);
    manager();
    f.app->state().manage(manager_);
  }
  void TearDown() override {
    // A fatal failure in SetUp still leads here, possibly before a manager exists. The manager
    // shuts down first because its streams live on the server that is released last.
    if (manager_) manager_->shutdown();
    manager_.reset();
    server_.reset();
  }
  recording::RecordingServices services() override {
    auto s = base_services();
    s.host = audio_io::make_pulse_host();
    s.endpoints = audio_io::make_pulse_endpoint_control();
    // The lambda holds its own shared pointer, so the manager can read the flag for as long as it
    // keeps the services.
    s.level_preview_active = [preview = preview] { return preview->active.load(); };
    return s;
  }
  std::optional<fw::Answer> call(std::string_view name, const json& args = json::object()) {
    auto c = f.host->page("main").invoke(name, args);
    f.settle();
    return c.outcome();
  }

  std::unique_ptr<recording::rectest::PrivateSoundServer> server_;
  std::shared_ptr<LevelPreview> preview = std::make_shared<LevelPreview>();
  fw::testing::AppFixture f{build_type_registry().command_handler()};
};

TEST_F(RecordingRowsOnPulse, ListsTheDefaultEntryThenThePipeMicrophone) {
  const auto answer = call("get_available_microphones");
  ASSERT_TRUE(answer);
  ASSERT_EQ(answer->kind, fw::Answer::Kind::Resolved) << answer->text;
  // The ordered parser keeps the keys as they were sent. The plain one would sort them and put
  // `is_default` before `name`, and the literal comparison below would fail.
  const auto devices = nlohmann::ordered_json::parse(answer->text);
  ASSERT_GE(devices.size(), 2U) << devices;
  EXPECT_EQ(devices[0].dump(), R"({"index":"default","name":"Default","is_default":true})");
  EXPECT_EQ(devices[1]["name"], "2- Pipe Mic") << devices;
  // Indices count the real devices only: the default entry stands at position 0, so the device at
  // position 1 has index "0".
  EXPECT_EQ(devices[1]["index"], "0") << devices;
  EXPECT_EQ(devices[1]["is_default"], false);
}

// The preview opens a capture stream on the server; its stop closes it.
TEST_F(RecordingRowsOnPulse, TheLevelPreviewOpensAndClosesACaptureStream) {
  EXPECT_EQ(call("start_microphone_level_preview"), resolved("null"));
  // In PulseAudio a source output is a client's recording stream, so a non-empty list means that
  // capture is running.
  EXPECT_FALSE(server_->pactl("list short source-outputs").empty());
  EXPECT_EQ(call("stop_microphone_level_preview"), resolved("null"));
  EXPECT_TRUE(server_->pactl("list short source-outputs").empty());
}

}  // namespace
}  // namespace parlavo::commands
