#pragma once
// What happens to a dictation once the user has stopped it: the recording is
// taken and judged, kept as a WAV file, recognised (hosted stream, hosted
// batch or on the device, with a second opinion when a streamed text looks
// wrong), checked for invented text, post-processed, handed to delivery and
// recorded. A cancel turns every remaining step into a no-op.
//
// The steps reach the rest of the application only through AfterStopPorts,
// so the whole run can be driven with doubles; the application wires the
// real managers behind it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "dictation/postprocess.hpp"
#include "managers/audio/notice.hpp"
#include "managers/history/discard_marker.hpp"
#include "managers/history/history_manager.hpp"
#include "pipeline/audio_integrity.hpp"
#include "pipeline/recognition_outcome.hpp"
#include "runtime/error.hpp"

namespace parlavo::dictation {

using Notice = recording::Notice;

// What the transcribe action's stop hands over.
struct AfterStopRequest {
  std::string binding_id;  // "transcribe" or "transcribe_with_post_process"
  bool post_process = false;
  // The recording manager's cancel generation read when the stop ran.
  std::uint64_t generation = 0;
};

// The hosted batch step's answer: a recognised output, or "recognise on the
// device" (at once in local mode, and after any failure of the service).
struct RecogniseOnDevice {};
using BatchAnswer = std::variant<pipeline::TranscriptionOutput, RecogniseOnDevice>;

// How the on-device live recogniser of the dictation ended.
struct NoLiveText {};
struct LiveTimedOut {
  std::string message;
};
using LiveAnswer = std::variant<NoLiveText, LiveTimedOut, pipeline::TranscriptionOutput>;

// The settings the steps read, copied once per read.
struct AfterStopSettings {
  bool history_enabled = true;
  bool audio_retention_enabled = true;
  bool hosted_mode = true;  // recognition_mode is hosted
  bool paste_method_none = false;
  bool auto_submit = false;
  bool correction_learning_enabled = false;
  bool post_process_enabled = false;  // refinement goes to the service when wanted
  // The user's dictionary words for the outcome record, from this same read:
  // set only by settings_for_outcome(), and built when called, so that a
  // large dictionary does not hold up the delivery.
  std::function<std::vector<std::string>()> dictionary_terms;
};

enum class OverlayState { Processing, Failed };

// What post-processing gets.
struct PostProcessRequest {
  std::string dictation_id;
  std::string text;
  std::optional<std::string> app_context;
  std::optional<std::string> language;
  std::optional<pipeline::SnippetUse> snippet;
  bool refinement_wanted = false;
};

// The hand-off to the main thread.
struct DeliveryRequest {
  std::string final_text;
  std::string text_to_deliver;  // with the trailing space rule applied
  std::string file_name;
  std::optional<std::string> learning_copy;
  std::uint64_t generation = 0;
  bool audio_kept = false;
  bool history_enabled = false;
  bool press_enter = false;
  // When post-processing ended and when the job was handed to the main
  // thread: the delivery logs where the time went.
  std::chrono::steady_clock::time_point refined_at{};
  std::chrono::steady_clock::time_point sent_at{};
};

// Everything the outcome record of a finished dictation stores.
struct OutcomeRecord {
  std::optional<std::int64_t> duration_ms;
  PostProcessResult post_processed;  // empty when held back
  std::vector<std::string> dictionary_terms;
  std::string final_text;
  std::string file_name;
  std::string recognised_text;
  std::optional<std::string> app_context;
  std::optional<std::string> model_id;
  std::string dictation_id;
  std::optional<float> density_sample;
  bool snippet = false;
  bool audio_kept = false;
  bool history_enabled = false;
  bool audio_retention_enabled = false;
  bool refinement_wanted = false;
  bool held_back = false;
};

class AfterStopPorts {
 public:
  virtual ~AfterStopPorts() = default;

  // --- the recording manager ---
  virtual std::optional<std::vector<float>> stop_recording(const std::string& binding_id,
                                                           std::uint64_t generation) = 0;
  virtual std::uint64_t cancel_generation() const = 0;
  virtual std::optional<std::chrono::nanoseconds> recording_length() const = 0;
  virtual std::optional<std::string> device_label() const = 0;
  virtual std::optional<std::string> current_app_context() const = 0;

  // --- recognition ---
  // The hosted stream's final text, language-guessed and cleaned up, with
  // its dictation id and quiet tail; none when no stream gave a result.
  virtual std::optional<pipeline::TranscriptionOutput> finish_stream() = 0;
  virtual void abandon_stream() = 0;
  // `supersedes` names the streamed dictation a second opinion replaces.
  virtual BatchAnswer transcribe_batch(std::span<const float> samples,
                                       const std::optional<std::string>& supersedes) = 0;
  virtual void end_stream_feed() = 0;
  virtual LiveAnswer finish_live() = 0;
  // Loads the model when needed, then recognises the whole recording.
  virtual Result<pipeline::TranscriptionOutput> transcribe_on_device(std::span<const float> samples) = 0;
  virtual std::optional<std::string> current_model() const = 0;

  // --- history ---
  virtual std::filesystem::path recordings_dir() const = 0;
  // Writes the WAV file off the calling thread.
  virtual std::future<Status> save_wav(std::filesystem::path path, std::vector<float> samples) = 0;
  // The outcome of that write, once known.
  virtual void recording_written(const Status& outcome) { (void)outcome; }
  // The newest `limit` rates of the thinness samples.
  virtual Result<std::vector<float>> thinness_rates(std::size_t limit) = 0;
  virtual Status save_failed_entry(const history::NewHistoryEntry& entry) = 0;

  // --- settings, notices, overlay, coordinator ---
  // A fresh read of the settings; `dictionary_terms` stays empty.
  virtual AfterStopSettings settings() const = 0;
  // The same read with `dictionary_terms` to build from it, for the
  // delivery and the outcome record.
  virtual AfterStopSettings settings_for_outcome() const = 0;
  virtual void raise_notice(Notice notice) = 0;
  virtual void show_overlay(OverlayState state) = 0;
  // Hides the overlay (unless an ended state shows) and sets the tray idle.
  virtual void release_overlay() = 0;
  virtual void processing_finished() = 0;

  // --- the later steps ---
  // Runs post-processing; `cancelled` is polled while it works, and a true
  // answer makes it return none.
  virtual std::optional<PostProcessResult> post_process(const PostProcessRequest& request,
                                                        const std::function<bool()>& cancelled) = 0;
  // Schedules the delivery on the main thread; false when it could not.
  virtual bool deliver(DeliveryRequest request) = 0;
  virtual void record_outcome(OutcomeRecord record) = 0;
  // 43 characters of URL-safe base64 of 32 random bytes.
  virtual std::string new_dictation_id() = 0;
  virtual std::int64_t now_unix_ms() const = 0;

  // --- what a dictation leaves outside the history ---
  // Keeps the transcript the hold-back check withheld for the notice's
  // "insert anyway" action, replacing an older one.
  virtual void keep_held_back_transcript(std::string text) = 0;
  // Counts the dictation in the daily usage counters.
  virtual void count_dictation(std::uint64_t speech_ms, bool on_device, bool fallback) = 0;
  // Queues the report of a dictation recognised on this device, so the
  // service counts it. When the text goes on to the service's refinement,
  // the report is given a bounded chance to arrive before that request.
  virtual void report_on_device_dictation(const std::string& dictation_id, const std::string& text,
                                          std::optional<std::int64_t> duration_ms, bool refinement_follows) = 0;
  // The refinement counted the dictation itself: its report is withdrawn.
  virtual void withdraw_report(const std::string& dictation_id) = 0;
};

// A failed dictation's recording kept against audio retention being off,
// for re-recognition only until the next dictation ends or starts. While the
// run holds it, it is named in the recordings folder's discard marker, so the
// next start removes it when this run ends first.
class FailedRecording {
 public:
  void keep(std::filesystem::path path);
  std::optional<std::filesystem::path> take();
  bool holds(const std::filesystem::path& path);
  // Deletes a recording held against retention off, and its mark.
  void discard(const std::filesystem::path& path);
  history::DiscardMarker& marker() { return marker_; }

 private:
  std::mutex mutex_;
  std::optional<std::filesystem::path> path_;
  history::DiscardMarker marker_;
};

// What outlives one run.
struct AfterStopShared {
  FailedRecording failed_recording;
};

// How a run ended; for logs and tests.
enum class AfterStopEnd {
  NoSamples,
  CancelledAfterStop,
  EmptyRecording,
  CancelledBeforeOutput,
  RecognitionFailed,
  CancelledAfterFailure,
  CancelledDuringPostProcess,
  CancelledBeforeDelivery,
  Delivered,
  HeldBack,
  NothingToDeliver,
  DeliveryRefused,
};

// The body of the task the stop starts; one dictation at a time. Every end
// tells the coordinator that processing finished, a thrown exception
// included (it is rethrown after the coordinator was told).
AfterStopEnd run_dictation_pipeline(const AfterStopRequest& request, AfterStopPorts& ports,
                                    AfterStopShared& shared);

// --- pieces exposed for their own tests ---

// "parlavo-<unix ms>.wav".
std::string recording_file_name(std::int64_t unix_ms);

// 0.65 × the median of the rates, 13.0 with fewer than 5 rates.
float thinness_threshold(std::vector<float> rates);

// 43 characters of URL-safe base64 of 32 random bytes.
std::string encode_dictation_id(std::span<const std::uint8_t> bytes);

// A kept recording holds exactly `expected_samples` samples.
Status verify_wav(const std::filesystem::path& path, std::size_t expected_samples);

}  // namespace parlavo::dictation
