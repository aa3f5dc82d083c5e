#pragma once
// The cancel routine's ports on the real managers: the recording manager,
// the recognition manager, the shortcut registry's cancel binding, the
// coordinator and the runtime's blocking pool.

#include <functional>
#include <memory>

#include "dictation/cancel.hpp"
#include "dictation/coordinator.hpp"

namespace parlavo {
class Executor;
namespace recording {
class AudioRecordingManager;
}
namespace transcription {
class TranscriptionManager;
}
}  // namespace parlavo

namespace parlavo::dictation {

struct ManagerCancelParts {
  std::shared_ptr<recording::AudioRecordingManager> recording;
  std::shared_ptr<transcription::TranscriptionManager> transcription;
  std::function<void()> unregister_cancel_binding;
  std::function<void()> abandon_hosted_stream;
  std::function<std::shared_ptr<TranscriptionCoordinator>()> coordinator;
  std::shared_ptr<Executor> executor;
};

std::shared_ptr<CancelPorts> make_manager_cancel_ports(ManagerCancelParts parts);

}  // namespace parlavo::dictation
