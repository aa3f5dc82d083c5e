/*
 * Forwards both calls to the transcription manager it shares, which does the loading and the
 * recognition; its result comes back as it is.
 */
#include "managers/history/device_recognition.hpp"

#include "managers/transcription/transcription_manager.hpp"

namespace parlavo::history {

void RecognitionManagerDevice::initiate_model_load() { manager_->initiate_model_load(); }

Result<pipeline::TranscriptionOutput> RecognitionManagerDevice::transcribe(std::vector<float> samples) {
  return manager_->transcribe(samples);
}

}  // namespace parlavo::history
