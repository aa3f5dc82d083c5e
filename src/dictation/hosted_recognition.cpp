/*
 * Wires the hosted clients into the callbacks held in `parts`. A finished stream passes through
 * the language guess and the text clean-up in `streamed_output`, while the result of a batch
 * upload is handed on as the client returned it. Both paths share one service context that the
 * callbacks own together, so they stay usable after the attaching call has returned.
 */
#include "dictation/hosted_recognition.hpp"

#include <utility>

#include "hosted/transcribe_client.hpp"
#include "pipeline/language_guess.hpp"
#include "pipeline/text_cleanup.hpp"

namespace parlavo::dictation {

pipeline::TranscriptionOutput streamed_output(const hosted::stream_client::StreamFinal& final,
                                              const pipeline::DictionaryLexicons& lexicons,
                                              const settings::AppSettings& settings,
                                              pipeline::KeptCustomWords& custom_words) {
  const auto detected =
      final.detected_language ? std::optional<std::string_view>(*final.detected_language) : std::nullopt;
  // The guess has to come first, since it picks the known words the clean-up works with.
  auto language = pipeline::language_guess::guess(lexicons, detected, final.text);
  auto cleaned =
      pipeline::text_cleanup(final.text, settings, pipeline::known_words_for(lexicons, language), custom_words);
  pipeline::TranscriptionOutput output;
  output.text = std::move(cleaned.text);
  output.snippet = std::move(cleaned.snippet);
  output.press_enter = cleaned.press_enter;
  output.language = std::move(language);
  output.dictation_id = final.dictation_id;
  output.quiet_tail_ms = final.quiet_tail_ms;
  return output;
}

void attach_hosted_recognition(AfterStopParts& parts, std::shared_ptr<hosted::stream_client::StreamClient> stream,
                               hosted::ServiceContext service) {
  auto context = std::make_shared<const hosted::ServiceContext>(std::move(service));
  if (stream) {
    parts.finish_stream = [stream, context]() -> std::optional<pipeline::TranscriptionOutput> {
      auto final = stream->finish();
      if (!final) return std::nullopt;
      // Lexicons and settings are asked for when the stream ends, not when the callbacks are
      // attached.
      return streamed_output(*final, context->lexicons->dictionary_lexicons(), context->settings(),
                             *context->custom_words);
    };
    parts.abandon_stream = [stream] { stream->abandon(); };
  } else {
    // Assigned empty so that callbacks set in `parts` earlier do not stay behind.
    parts.finish_stream = {};
    parts.abandon_stream = {};
  }
  parts.transcribe_batch = [context](std::span<const float> samples,
                                     const std::optional<std::string>& supersedes) -> BatchAnswer {
    auto outcome = hosted::transcribe_client::transcribe(*context, samples, supersedes);
    if (auto* recognised = std::get_if<hosted::transcribe_client::Recognised>(&outcome))
      return std::move(recognised->result);
    // Reached for every outcome other than a recognised text.
    return RecogniseOnDevice{};
  };
}

}  // namespace parlavo::dictation
