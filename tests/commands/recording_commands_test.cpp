// The recording manager's rows through the dispatcher, on the manager over
// the in-memory audio system: the always-on switch, the level preview and its
// flag, and the reply-style checks.

#include <gtest/gtest.h>

#include <fstream>

#include "../recording/fixture.hpp"
#include "commands/level_preview.hpp"
#include "commands/type_registry.hpp"
#include "runtime/executor.hpp"
#include "support/app_fixture.hpp"

namespace parlavo::commands {
namespace {

using fw::testing::rejected;
using fw::testing::resolved;
using nlohmann::json;
using recording::rectest::render_device;

class RecordingRows : public recording::rectest::RecordingManagerTest {
 protected:
  RecordingRows() {
    f.app->state().manage(store_);
    f.app->state().manage(preview);
    f.app->state().manage(executor);
  }
  ~RecordingRows() override {
    if (manager_) manager_->shutdown();
    executor->shutdown();
  }
  recording::RecordingServices services() override {
    auto s = RecordingManagerTest::services();
    s.level_preview_active = [preview = preview] { return preview->active.load(); };
    return s;
  }
  recording::AudioRecordingManager& managed() {
    auto& m = manager();
    f.app->state().manage(manager_);
    return m;
  }
  std::optional<fw::Answer> call(std::string_view name, const json& args = json::object()) {
    auto c = f.host->page("main").invoke(name, args);
    f.settle();
    return c.outcome();
  }

  std::shared_ptr<LevelPreview> preview = std::make_shared<LevelPreview>();
  std::shared_ptr<Executor> executor = std::make_shared<Executor>(Executor::Config{1, 2});
  fw::testing::AppFixture f{build_type_registry().command_handler()};
};

// The preview opens the stream and raises the flag; stopping it lowers the
// flag and closes the stream only when nothing else needs it open.
TEST_F(RecordingRows, TheLevelPreviewClosesTheStreamOnlyWhenNothingElseHoldsIt) {
  auto& m = managed();
  EXPECT_EQ(call("start_microphone_level_preview"), resolved("null"));
  EXPECT_TRUE(preview->active);
  EXPECT_TRUE(m.is_stream_open());
  EXPECT_EQ(call("stop_microphone_level_preview"), resolved("null"));
  EXPECT_FALSE(preview->active);
  EXPECT_FALSE(m.is_stream_open());

  EXPECT_EQ(call("update_microphone_mode", {{"alwaysOn", true}}), resolved("null"));
  EXPECT_TRUE(store_->get_settings().always_on_microphone);
  EXPECT_EQ(call("get_microphone_mode"), resolved("true"));
  EXPECT_TRUE(m.is_stream_open());
  EXPECT_EQ(call("start_microphone_level_preview"), resolved("null"));
  EXPECT_EQ(call("stop_microphone_level_preview"), resolved("null"));
  EXPECT_FALSE(preview->active);
  EXPECT_TRUE(m.is_stream_open());
  EXPECT_EQ(call("update_microphone_mode", {{"alwaysOn", false}}), resolved("null"));
  EXPECT_FALSE(m.is_stream_open());
}

TEST_F(RecordingRows, APreviewWithoutAMicrophoneAnswersTheErrorAndLowersTheFlag) {
  host_->remove_device("mic");
  managed();
  const auto answer = call("start_microphone_level_preview");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->kind, fw::Answer::Kind::Rejected);
  EXPECT_TRUE(answer->text.starts_with(R"("Failed to open the microphone stream: )")) << answer->text;
  EXPECT_FALSE(preview->active);
}

// The reply-style rows answer what the manager replied; without the manager
// they answer the state error, and the preview's stop still succeeds.
TEST_F(RecordingRows, ReplyRowsAnswerTheManagersReply) {
  EXPECT_EQ(call("get_active_microphone"),
            rejected("managed state `recording` for command `get_active_microphone` is missing"));
  EXPECT_EQ(call("update_microphone_mode", {{"alwaysOn", true}}),
            rejected("managed state `recording` for command `update_microphone_mode` is missing"));
  EXPECT_EQ(call("stop_microphone_level_preview"), resolved("null"));

  managed();
  const auto active = call("get_active_microphone");
  ASSERT_TRUE(active);
  EXPECT_EQ(active->kind, fw::Answer::Kind::Resolved) << active->text;
  EXPECT_EQ(json::parse(active->text)["device"], "2- Pipe Mic");
  const auto level = call("get_microphone_input_level");
  ASSERT_TRUE(level);
  EXPECT_TRUE(json::parse(level->text).contains("low_threshold_percent")) << level->text;
}

// The output list carries the default entry first, like the microphone list;
// custom sounds are looked for in the data folder; this platform has no
// privacy switches.
TEST_F(RecordingRows, DeviceRowsAnswerInTheirForms) {
  auto unnamed = render_device("hdmi", "");
  unnamed.name.reset();
  host_->add_device(unnamed);
  managed();
  EXPECT_EQ(call("get_available_output_devices"),
            resolved(R"([{"index":"default","name":"Default","is_default":true},)"
                     R"({"index":"0","name":"Speakers","is_default":false},)"
                     R"({"index":"1","name":"Unknown","is_default":false}])"));
  host_->fail_enumeration(audio_io::AudioError::backend("server gone"));
  const auto failed = call("get_available_output_devices");
  ASSERT_TRUE(failed);
  EXPECT_TRUE(failed->text.starts_with(R"("Failed to list output devices: )")) << failed->text;
  std::filesystem::create_directories(data_dir());
  std::ofstream(data_dir() / "custom_start.wav") << "RIFF";
  EXPECT_EQ(call("check_custom_sounds"), resolved(R"({"start":true,"stop":false})"));
  EXPECT_EQ(call("get_windows_microphone_permission_status"),
            resolved(R"({"supported":true,"overall_access":"unknown","device_access":"unknown",)"
                     R"("app_access":"unknown","desktop_app_access":"unknown"})"));
}

}  // namespace
}  // namespace parlavo::commands
