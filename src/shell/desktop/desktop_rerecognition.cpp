/*
 * Serves the history's repeat recognition of a stored recording. The factory puts a hosted
 * recogniser, a device recogniser and a post-processor into one owner and returns a pointer to the
 * service set that refers to them. Both adapters written here read the settings at each call, so a
 * changed mode or language applies to the next recording without rebuilding anything.
 */
#include "shell/desktop/desktop_rerecognition.hpp"

#include "hosted/service_frame.hpp"
#include "hosted/transcribe_client.hpp"
#include "managers/history/device_recognition.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::shell {
namespace {

class HostedUpload final : public history::HostedBatchRecognizer {
 public:
  HostedUpload(std::shared_ptr<hosted::ServiceContext> service, std::shared_ptr<settings::SettingsStore> settings)
      : service_(std::move(service)), settings_(std::move(settings)) {}

  std::optional<pipeline::TranscriptionOutput> transcribe(
      std::span<const float> samples, const std::optional<std::string>& supersedes_dictation_id) override {
    // An empty result stands both for local mode and for an upload that ended in any outcome but
    // Recognised; the caller cannot tell the two apart.
    if (settings_->get_settings().recognition_mode != settings::RecognitionMode::Hosted) return std::nullopt;
    auto outcome = hosted::transcribe_client::transcribe(*service_, samples, supersedes_dictation_id);
    if (auto* recognised = std::get_if<hosted::transcribe_client::Recognised>(&outcome)) return recognised->result;
    return std::nullopt;
  }

 private:
  std::shared_ptr<hosted::ServiceContext> service_;
  std::shared_ptr<settings::SettingsStore> settings_;
};

class DictationPostProcessor final : public history::PostProcessor {
 public:
  explicit DictationPostProcessor(RerecognitionParts parts) : parts_(std::move(parts)) {}

  history::ProcessedTranscription post_process(const history::PostProcessRequest& request) override {
    const auto settings = parts_.settings->get_settings();
    dictation::PostProcessInput input;
    input.dictation_id = request.dictation_id;
    input.text = request.text;
    input.language = request.language;
    input.snippet = request.snippet;
    input.refinement_wanted = request.requested;
    // The function may be left unset; the selected language from the same settings snapshot is
    // used then.
    const auto language =
        parts_.effective_language ? parts_.effective_language(settings) : settings.selected_language;
    auto result = dictation::post_process_transcript(input, settings, language, parts_.post_process,
                                                     *parts_.throttle, [] { return false; });
    if (!result) return {};
    return {result->post_processed_text, result->post_process_prompt};
  }

 private:
  RerecognitionParts parts_;
};

struct Owner {
  HostedUpload hosted;
  history::RecognitionManagerDevice device;
  DictationPostProcessor post_processor;
  // Refers to the three members above, so it must stay declared after them, and an Owner must not
  // be copied or moved once built.
  history::RerecognitionServices services{hosted, device, post_processor};
};

}  // namespace

std::shared_ptr<history::RerecognitionServices> make_rerecognition_services(RerecognitionParts parts) {
  auto owner = std::make_shared<Owner>(HostedUpload(parts.service, parts.settings),
                                       history::RecognitionManagerDevice(parts.transcription),
                                       DictationPostProcessor(parts));
  // Points at the services but shares ownership of the whole Owner, so the recognisers live as
  // long as any copy of this pointer.
  return std::shared_ptr<history::RerecognitionServices>(owner, &owner->services);
}

}  // namespace parlavo::shell
