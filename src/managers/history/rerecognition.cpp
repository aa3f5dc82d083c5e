/*
 * Replaces the texts of one history row by running its recording through recognition and
 * post-processing again. The row is written in a single call at the very end, so a failure at an
 * earlier step leaves the old texts in place. The dictation id travels along: the stored one goes
 * to the hosted service as superseded, and the new one goes to the post-processor and the row.
 */
#include "managers/history/rerecognition.hpp"

#include <exception>
#include <fmt/format.h>

#include "audio_toolkit/audio/utils.hpp"
#include "runtime/log.hpp"

namespace parlavo::history {

// A snippet that carries a block still allows post-processing; one without a block rules it out,
// whatever the entry requested.
bool post_process_wanted(bool entry_requested, const std::optional<pipeline::SnippetUse>& snippet) {
  return entry_requested && (!snippet || snippet->block.has_value());
}

Status retry_history_entry_transcription(HistoryManager& manager, const RerecognitionServices& services,
                                         std::int64_t id) {
  auto entry = manager.get_entry_by_id(id);
  if (!entry) return std::unexpected(entry.error());
  if (!*entry) return fail(entry_not_found(id));

  auto samples = audio_toolkit::read_wav_samples(manager.recordings_dir() / (*entry)->file_name,
                                                 pipeline::kMaxRecognitionSamples);
  if (!samples) return fail(fmt::format("Failed to load audio: {}", samples.error().message));
  if (samples->empty()) return fail("Recording has no audio samples");

  auto previous = manager.dictation_id_of(id);
  std::optional<std::string> supersedes;
  // An unreadable id is only logged, and recognition goes on without naming a predecessor.
  if (previous) {
    supersedes = *previous;
  } else {
    log::get("parlavo_app_lib::commands::history")
        ->warn("Die bisherige Buchung ließ sich nicht lesen: {}", previous.error().message);
  }

  // The hosted call merely views the samples, so they can still be moved into the device call if
  // it returns none.
  auto result = services.hosted.transcribe(*samples, supersedes);
  if (!result) {
    services.device.initiate_model_load();
    Result<pipeline::TranscriptionOutput> local = fail("no result");
    try {
      local = services.device.transcribe(std::move(*samples));
    } catch (const std::exception& e) {
      return fail(fmt::format("Transcription task panicked: {}", e.what()));
    }
    if (!local) return std::unexpected(local.error());
    // A local result must not carry a dictation id into the post-processing request or the row.
    local->dictation_id.reset();
    result = std::move(*local);
  }
  if (result->text.empty()) return fail("Recording contains no speech");

  PostProcessRequest request{result->dictation_id, result->text, std::nullopt, result->language, result->snippet,
                             post_process_wanted((*entry)->post_process_requested, result->snippet)};
  auto processed = services.post_processor.post_process(request);
  auto updated = manager.update_transcription(id, result->text, processed.post_processed_text, processed.prompt_id,
                                              result->dictation_id);
  if (!updated) return std::unexpected(updated.error());
  return {};
}

}  // namespace parlavo::history
