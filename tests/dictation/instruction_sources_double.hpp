/*
 * Lets a test steer a command-mode instruction through its sources: it sets the answers beforehand
 * and reads `calls` afterwards. The notes are in call order, so they show which source was asked
 * first and which was left alone. Reading the cancel generation leaves no note.
 */
#pragma once
// The sources of a command-mode instruction, scripted: each answers as told
// and notes that it was asked.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "dictation/command_run.hpp"

namespace parlavo::dictation::testing {

class ScriptedSources final : public InstructionSources {
 public:
  // Some sound by default; an empty optional plays a stop that yields no recording.
  std::optional<std::vector<float>> recording = std::vector<float>(1600, 0.1F);
  std::uint64_t generation_at_stop = 7;
  std::optional<std::string> stream;
  std::optional<std::string> uploaded;
  // With the defaults, stream, upload and live give no text, so just the device has an answer.
  LiveAnswer live = NoLiveText{};
  Result<std::string> device = std::string("from the device");
  std::vector<std::string> calls;

  std::optional<std::vector<float>> stop_recording(const std::string& binding_id, std::uint64_t generation) override {
    calls.push_back("stop:" + binding_id + ":" + std::to_string(generation));
    return recording;
  }
  std::uint64_t cancel_generation() override { return generation_at_stop; }
  std::optional<std::string> finish_stream() override {
    calls.push_back("stream");
    return stream;
  }
  void abandon_stream() override { calls.push_back("abandon"); }
  std::optional<std::string> upload(std::span<const float>) override {
    calls.push_back("upload");
    return uploaded;
  }
  void end_stream_feed() override { calls.push_back("end-feed"); }
  LiveAnswer finish_live() override {
    calls.push_back("live");
    return live;
  }
  Result<std::string> transcribe_on_device(std::span<const float>) override {
    calls.push_back("device");
    return device;
  }
};

}  // namespace parlavo::dictation::testing
