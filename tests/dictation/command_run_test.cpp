// The command-mode run's first steps on scripted sources: the recording's
// stop and the order in which the instruction's recognisers are asked.

#include "dictation/command_run.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/dictation/instruction_sources_double.hpp"

namespace parlavo::dictation {
namespace {

using testing::ScriptedSources;

using delivery::command_mode::Instruction;
using Kind = Instruction::Kind;

pipeline::TranscriptionOutput output(std::string text) {
  pipeline::TranscriptionOutput out;
  out.text = std::move(text);
  return out;
}

TEST(CommandInstruction, TheFirstSourceWithTextWins) {
  struct Case {
    const char* name;
    std::function<void(ScriptedSources&)> script;
    Kind kind;
    std::string text;  // the instruction, or the failure's message
    std::vector<std::string> calls;
  };
  const std::string stop = "stop:command_mode:7";
  const std::vector<Case> cases{
      {"nothing was recording", [](auto& s) { s.recording.reset(); }, Kind::Cancelled, "", {stop}},
      {"cancelled while it stopped", [](auto& s) { s.generation_at_stop = 8; }, Kind::Cancelled, "",
       {stop, "end-feed", "abandon"}},
      {"no samples", [](auto& s) { s.recording = std::vector<float>{}; }, Kind::Cancelled, "",
       {stop, "end-feed", "abandon"}},
      // No upload and no recognition on the device once the stream answered.
      {"the hosted stream", [](auto& s) { s.stream = "make it shorter"; }, Kind::Heard, "make it shorter",
       {stop, "stream", "end-feed"}},
      {"a blank stream text, then the upload",
       [](auto& s) {
         s.stream = "  ";
         s.uploaded = "translate";
       },
       Kind::Heard, "translate", {stop, "stream", "upload", "end-feed"}},
      {"the on-device live result", [](auto& s) { s.live = output("fix the typo"); }, Kind::Heard, "fix the typo",
       {stop, "stream", "upload", "live"}},
      {"a blank live result, then the whole recording", [](auto& s) { s.live = output(" "); }, Kind::Heard,
       "from the device", {stop, "stream", "upload", "live", "device"}},
      // A blank text from the device is still the instruction; the run then
      // declines it as no instruction.
      {"no live result, a blank device text", [](auto& s) { s.device = std::string(""); }, Kind::Heard, "",
       {stop, "stream", "upload", "live", "device"}},
      {"the live worker failed", [](auto& s) { s.live = LiveTimedOut{"worker gave up"}; }, Kind::Failed,
       "worker gave up", {stop, "stream", "upload", "live"}},
      {"the device failed", [](auto& s) { s.device = fail("model missing"); }, Kind::Failed, "model missing",
       {stop, "stream", "upload", "live", "device"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedSources sources;
    c.script(sources);
    const auto instruction = recognise_instruction(sources, "command_mode", 7);
    EXPECT_EQ(instruction.kind, c.kind);
    EXPECT_EQ(c.kind == Kind::Failed ? instruction.error : instruction.text, c.text);
    EXPECT_EQ(sources.calls, c.calls);
  }
}

}  // namespace
}  // namespace parlavo::dictation
