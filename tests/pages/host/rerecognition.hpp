#pragma once
// The history's "Recognise again" on the page host: the recording is
// recognised on the device by the host's recognition manager. The host has
// no hosted clients, so the hosted upload always declines and the texts are
// stored as the recogniser gave them (the clean-up is the hosted
// refinement).

#include <memory>

#include "framework/core/app.hpp"

namespace parlavo::transcription {
class TranscriptionManager;
}

namespace parlavo::pagehost {

void manage_rerecognition(fw::App& app, std::shared_ptr<transcription::TranscriptionManager> recognition);

}  // namespace parlavo::pagehost
