#pragma once
// Re-recognition on the device through the recognition manager.

#include <memory>

#include "managers/history/rerecognition.hpp"

namespace parlavo::transcription {
class TranscriptionManager;
}

namespace parlavo::history {

class RecognitionManagerDevice final : public DeviceRecognizer {
 public:
  explicit RecognitionManagerDevice(std::shared_ptr<transcription::TranscriptionManager> manager)
      : manager_(std::move(manager)) {}
  // Starts loading the selected model unless one is loaded.
  void initiate_model_load() override;
  // Waits for a running load, then recognises the whole recording.
  Result<pipeline::TranscriptionOutput> transcribe(std::vector<float> samples) override;

 private:
  std::shared_ptr<transcription::TranscriptionManager> manager_;
};

}  // namespace parlavo::history
