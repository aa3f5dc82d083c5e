/*
 * Puts the services for recognising a recording again into the app's state: a hosted recogniser
 * that always declines, a device recogniser on the given manager, and a post-processor that
 * returns an empty result. One owner object holds these three and the struct that ties them
 * together.
 */
#include "rerecognition.hpp"

#include "managers/history/device_recognition.hpp"
#include "managers/history/rerecognition.hpp"

namespace parlavo::pagehost {
namespace {

struct NoHostedUpload final : history::HostedBatchRecognizer {
  std::optional<pipeline::TranscriptionOutput> transcribe(std::span<const float>,
                                                          const std::optional<std::string>&) override {
    return std::nullopt;
  }
};

struct TextAsRecognised final : history::PostProcessor {
  history::ProcessedTranscription post_process(const history::PostProcessRequest&) override { return {}; }
};

struct Owner {
  explicit Owner(std::shared_ptr<transcription::TranscriptionManager> recognition) : device(std::move(recognition)) {}
  NoHostedUpload hosted;
  history::RecognitionManagerDevice device;
  TextAsRecognised post_processor;
  // Declared last because members are initialised in declaration order: the three parts exist
  // before they are bound here.
  history::RerecognitionServices services{hosted, device, post_processor};
};

}  // namespace

void manage_rerecognition(fw::App& app, std::shared_ptr<transcription::TranscriptionManager> recognition) {
  auto owner = std::make_shared<Owner>(std::move(recognition));
  // An aliasing pointer: it points at the services but shares ownership of the whole Owner, so the
  // parts live as long as the services are held.
  app.state().manage(std::shared_ptr<history::RerecognitionServices>(owner, &owner->services));
}

}  // namespace parlavo::pagehost
