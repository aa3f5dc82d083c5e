#pragma once
// The after-stop pipeline's hosted recognisers on the real clients: the
// live stream's final text, language-guessed and cleaned up like every other
// transcript, and the upload of the whole recording, whose every failure
// answers "recognise on the device".

#include <memory>

#include "dictation/after_stop_ports.hpp"
#include "hosted/service_frame.hpp"
#include "hosted/stream_client.hpp"
#include "pipeline/recognition_outcome.hpp"
#include "pipeline/word_lists.hpp"
#include "settings/app_settings.hpp"

namespace parlavo::dictation {

// The stream's final as the pipeline takes it: the language from the
// stream's detected language and the text, then the text clean-up in that
// language; the stream's dictation id and quiet tail carried over.
pipeline::TranscriptionOutput streamed_output(const hosted::stream_client::StreamFinal& final,
                                              const pipeline::DictionaryLexicons& lexicons,
                                              const settings::AppSettings& settings,
                                              pipeline::KeptCustomWords& custom_words);

// Fills the hosted members of `parts` (finish_stream, abandon_stream,
// transcribe_batch). A null stream client leaves the stream out: no
// streamed text, and the upload follows at once.
void attach_hosted_recognition(AfterStopParts& parts, std::shared_ptr<hosted::stream_client::StreamClient> stream,
                               hosted::ServiceContext service);

}  // namespace parlavo::dictation
