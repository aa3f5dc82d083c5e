#pragma once
// The live on-device stream: for a model that can stream, the speech of the
// recording is fed into an engine stream while the user speaks, so the text
// is ready almost at once at the stop.

#include <cstdint>
#include <memory>

#include "managers/transcription/live_feed.hpp"

namespace parlavo::transcription {

class TranscriptionManager;

// The stream worker's thread body.
void live_stream_worker(std::shared_ptr<TranscriptionManager> manager, WorkerReceiver receiver, std::uint64_t id);

}  // namespace parlavo::transcription
