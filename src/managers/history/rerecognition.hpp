#pragma once
// Recognising a stored recording again: the hosted service first (it
// declines in local mode or when it fails), else the device; then the
// post-processing step, and the new texts written into the same row.

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "managers/history/history_manager.hpp"
#include "pipeline/recognition_outcome.hpp"

namespace parlavo::history {

// Recognition of a whole recording by the hosted service.
class HostedBatchRecognizer {
 public:
  virtual ~HostedBatchRecognizer() = default;
  // The result, or none when the service is not to be used or failed.
  virtual std::optional<pipeline::TranscriptionOutput> transcribe(
      std::span<const float> samples, const std::optional<std::string>& supersedes_dictation_id) = 0;
};

// Recognition on the device (the recognition manager).
class DeviceRecognizer {
 public:
  virtual ~DeviceRecognizer() = default;
  virtual void initiate_model_load() = 0;
  virtual Result<pipeline::TranscriptionOutput> transcribe(std::vector<float> samples) = 0;
};

struct PostProcessRequest {
  std::optional<std::string> dictation_id;
  std::string text;
  std::optional<std::string> target_app;  // never passed for a re-recognition
  std::optional<std::string> language;
  std::optional<pipeline::SnippetUse> snippet;
  bool requested = false;
};
struct ProcessedTranscription {
  std::optional<std::string> post_processed_text;
  std::optional<std::string> prompt_id;
};

// The pipeline's post-processing step; it never fails.
class PostProcessor {
 public:
  virtual ~PostProcessor() = default;
  virtual ProcessedTranscription post_process(const PostProcessRequest& request) = 0;
};

struct RerecognitionServices {
  HostedBatchRecognizer& hosted;
  DeviceRecognizer& device;
  PostProcessor& post_processor;
};

// Whether a dictation recorded with post-processing is post-processed: not
// when the whole text came from a snippet trigger.
bool post_process_wanted(bool entry_requested, const std::optional<pipeline::SnippetUse>& snippet);

Status retry_history_entry_transcription(HistoryManager& manager, const RerecognitionServices& services,
                                         std::int64_t id);

}  // namespace parlavo::history
