#pragma once
// Command mode on the real parts: after the hotkey's release the recording
// of the spoken instruction is stopped and recognised (the hosted stream,
// else the hosted upload, else the on-device live result, else the whole
// recording on the device), and the command run edits the field with the
// service's command-editing call. Also the command-mode action's ports:
// the overlay's command-mode look, the scope shown while the user speaks,
// the stop sound and the spawn of the run.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "delivery/command/command_mode.hpp"
#include "dictation/actions.hpp"
#include "dictation/after_stop.hpp"
#include "dictation/ui_ports.hpp"
#include "hosted/hosted_error.hpp"
#include "runtime/error.hpp"
#include "settings/app_settings.hpp"

namespace parlavo {
class Executor;
namespace account {
class AccountState;
}
namespace hosted {
struct ServiceContext;
namespace stream_client {
class StreamClient;
}
}  // namespace hosted
namespace overlay {
class CommandModeSession;
}
namespace recording {
class AudioRecordingManager;
}
namespace transcription {
class TranscriptionManager;
}
}  // namespace parlavo

namespace parlavo::dictation {

// Where the instruction's recording and its text come from.
class InstructionSources {
 public:
  virtual ~InstructionSources() = default;
  // The stopped recording; none when nothing was recording.
  virtual std::optional<std::vector<float>> stop_recording(const std::string& binding_id,
                                                           std::uint64_t generation) = 0;
  virtual std::uint64_t cancel_generation() = 0;
  // The hosted stream's final text; none without a stream or a result.
  virtual std::optional<std::string> finish_stream() = 0;
  virtual void abandon_stream() = 0;
  // The hosted upload's text; none in local mode or on any failure.
  virtual std::optional<std::string> upload(std::span<const float> samples) = 0;
  virtual void end_stream_feed() = 0;
  virtual LiveAnswer finish_live() = 0;
  // Loads the model when none is, then recognises the whole recording.
  virtual Result<std::string> transcribe_on_device(std::span<const float> samples) = 0;
};

// Steps 1-2 of a run: stop the recording, recognise the instruction. A
// cancelled, empty or missing recording ends the run silently.
delivery::command_mode::Instruction recognise_instruction(InstructionSources& sources, const std::string& binding_id,
                                                          std::uint64_t generation);

// The service's command-editing call as command mode's editor.
std::shared_ptr<delivery::command_mode::CommandEditor> make_hosted_command_editor(
    std::shared_ptr<hosted::ServiceContext> service);
delivery::command_mode::RefineError refine_error_of(hosted::HostedError error);

// The overlay and tray leave their command-mode look: the session ends, the
// page is told, the overlay hides (unless an ended state still shows) and
// the tray goes idle.
std::function<void()> make_command_end_overlay(std::shared_ptr<overlay::CommandModeSession> session,
                                               std::function<void()> emit_overlay_mode,
                                               std::shared_ptr<DictationUi> ui);

struct CommandModeConfig {
  std::shared_ptr<recording::AudioRecordingManager> recording;
  std::shared_ptr<transcription::TranscriptionManager> transcription;
  // Null: no hosted stream is in use.
  std::shared_ptr<hosted::stream_client::StreamClient> stream;
  // Null: no hosted upload.
  std::shared_ptr<hosted::ServiceContext> service;
  // Null on a device without account state: the gate is then open.
  std::shared_ptr<account::AccountState> account;
  std::function<settings::AppSettings()> settings;
  // The run's context: records, field writes, editor, clipboard, notices
  // and its end_overlay (make_command_end_overlay).
  delivery::command_mode::CommandModeContext run;
  std::shared_ptr<overlay::CommandModeSession> session;
  std::function<void()> emit_overlay_mode;
  std::function<void()> unregister_cancel_binding;
  std::shared_ptr<Executor> executor;
};

// The instruction sources on the recording and recognition managers and
// the hosted clients.
std::shared_ptr<InstructionSources> make_manager_instruction_sources(const CommandModeConfig& config);

// The command-mode action's ports; its runs go to the blocking pool.
std::shared_ptr<CommandModePorts> make_command_mode_ports(CommandModeConfig config);

// The undo action's spawn: the undo of the last edit on the blocking pool.
std::function<void()> make_spawn_undo(delivery::command_mode::CommandModeContext run,
                                      std::shared_ptr<Executor> executor);

}  // namespace parlavo::dictation
