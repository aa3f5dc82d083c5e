#pragma once
// The dictation start and stop's ports on the real parts: settings store,
// account gate, model catalogue, recognition and recording managers, the
// hosted stream and refine warm-up, the window system and the shortcut
// registry's cancel binding.

#include <functional>
#include <memory>

#include "dictation/app_context.hpp"
#include "dictation/hosted_fallback.hpp"
#include "dictation/transcribe_action.hpp"

namespace parlavo {
class Executor;
namespace account {
class AccountState;
}
namespace model {
class ModelManager;
}
namespace recording {
class AudioRecordingManager;
}
namespace transcription {
class TranscriptionManager;
}
namespace hosted {
struct ServiceContext;
namespace stream_client {
class StreamClient;
}
}  // namespace hosted
namespace delivery {
class WindowSystem;
class StartWindow;
}  // namespace delivery
namespace settings {
class SettingsStore;
}
}  // namespace parlavo

namespace parlavo::dictation {

struct TranscribeParts {
  std::shared_ptr<settings::SettingsStore> settings;
  AnnounceSettingChange announce_setting;
  // Null on a device without account state: the gate is then open.
  std::shared_ptr<account::AccountState> account;
  // Null where there is no model manager.
  std::shared_ptr<model::ModelManager> models;
  std::shared_ptr<transcription::TranscriptionManager> transcription;
  std::shared_ptr<recording::AudioRecordingManager> recording;
  std::shared_ptr<hosted::stream_client::StreamClient> stream;
  std::shared_ptr<hosted::ServiceContext> service;
  std::shared_ptr<delivery::WindowSystem> windows;
  std::shared_ptr<delivery::StartWindow> start_window;
  std::shared_ptr<AppContextSlot> app_context;
  std::function<void(const std::string& binding_id)> register_cancel_binding;
  std::function<void()> unregister_cancel_binding;
  std::shared_ptr<Executor> executor;
  std::function<void(AfterStopRequest)> spawn_after_stop;
};

std::shared_ptr<TranscribePorts> make_transcribe_ports(TranscribeParts parts);

}  // namespace parlavo::dictation
