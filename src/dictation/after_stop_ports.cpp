/*
 * Forwards the port calls of the after-stop run to the application's managers and callbacks. The
 * factory fills in what the parts lack and moves them into one adapter object, which the run then
 * sees only as AfterStopPorts. Several callbacks may be unset, and such a call then becomes a
 * no-op or a neutral answer, so the run can go on. Settings are read afresh on each call that
 * needs them. The one thing remembered between calls is the last dictionary list, which is built
 * only when the outcome's settings are asked for their terms.
 */
#include "dictation/after_stop_ports.hpp"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_set>

#include "audio_toolkit/audio/utils.hpp"
#include "diagnostics/telemetry/telemetry.hpp"
#include "dictation/handoff.hpp"
#include "dictation/log_targets.hpp"
#include "hosted/local_reports.hpp"
#include "managers/audio/recording_manager.hpp"
#include "managers/transcription/transcription_manager.hpp"
#include "runtime/log.hpp"
#include "settings/settings_store.hpp"
#include "text/unicode.hpp"

namespace parlavo::dictation {

namespace {

// Reduces the settings record to the flags the steps test. dictionary_terms stays unset here, so
// callers of settings() must not invoke it; settings_for_outcome() adds it.
AfterStopSettings plain_settings(const settings::AppSettings& s) {
  AfterStopSettings out;
  out.history_enabled = s.history_enabled;
  out.audio_retention_enabled = s.audio_retention_enabled;
  out.hosted_mode = s.recognition_mode == settings::RecognitionMode::Hosted;
  out.paste_method_none = s.paste_method == settings::PasteMethod::None;
  out.auto_submit = s.auto_submit;
  out.correction_learning_enabled = s.correction_learning_enabled;
  out.post_process_enabled = s.post_process_enabled;
  return out;
}

// Holds the parts for as long as the run uses them. The recording, transcription, history,
// settings, ui, executor and throttle parts are dereferenced without a check where they are used,
// so they must be set. The callbacks tested before use may be left empty.
class ManagerAfterStopPorts final : public AfterStopPorts {
 public:
  explicit ManagerAfterStopPorts(AfterStopParts parts) : parts_(std::move(parts)) {}

  std::optional<std::vector<float>> stop_recording(const std::string& binding_id,
                                                   std::uint64_t generation) override {
    return parts_.recording->stop_recording(binding_id, generation);
  }
  std::uint64_t cancel_generation() const override { return parts_.recording->operation_generation(); }
  std::optional<std::chrono::nanoseconds> recording_length() const override {
    return parts_.recording->last_recording_duration();
  }
  std::optional<std::string> device_label() const override {
    return parts_.device_label ? parts_.device_label() : std::nullopt;
  }
  std::optional<std::string> current_app_context() const override {
    return parts_.app_context ? parts_.app_context->get() : std::nullopt;
  }

  std::optional<pipeline::TranscriptionOutput> finish_stream() override {
    return parts_.finish_stream ? parts_.finish_stream() : std::nullopt;
  }
  void abandon_stream() override {
    if (parts_.abandon_stream) parts_.abandon_stream();
  }
  BatchAnswer transcribe_batch(std::span<const float> samples, const std::optional<std::string>& supersedes) override {
    // With no batch callback the answer is RecogniseOnDevice, the same one a failed service gives,
    // so the recording still gets recognised.
    return parts_.transcribe_batch ? parts_.transcribe_batch(samples, supersedes) : BatchAnswer{RecogniseOnDevice{}};
  }
  void end_stream_feed() override { parts_.transcription->end_stream_feed(); }
  LiveAnswer finish_live() override {
    auto finish = parts_.transcription->finish_live();
    // The manager's own variant is translated into the port's. Whatever is neither an outcome nor
    // a timeout counts as no live text.
    if (auto* outcome = std::get_if<transcription::LiveOutcome>(&finish)) return std::move(outcome->output);
    if (auto* timed_out = std::get_if<transcription::LiveTimedOut>(&finish)) return LiveTimedOut{timed_out->message};
    return NoLiveText{};
  }
  Result<pipeline::TranscriptionOutput> transcribe_on_device(std::span<const float> samples) override {
    // The load is requested before the recognition, because the recogniser may have no model in
    // memory at this point.
    parts_.transcription->initiate_model_load();
    return parts_.transcription->transcribe(samples);
  }
  std::optional<std::string> current_model() const override { return parts_.transcription->get_current_model(); }

  std::filesystem::path recordings_dir() const override { return parts_.history->recordings_dir(); }
  std::future<Status> save_wav(std::filesystem::path path, std::vector<float> samples) override {
    return audio_toolkit::save_wav(*parts_.executor, std::move(path), std::move(samples));
  }
  void recording_written(const Status& outcome) override {
    if (parts_.recording_written) parts_.recording_written(outcome);
  }
  Result<std::vector<float>> thinness_rates(std::size_t limit) override {
    return read_thinness_rates(*parts_.history, limit);
  }
  Status save_failed_entry(const history::NewHistoryEntry& entry) override {
    auto saved = parts_.history->save_entry(entry);
    // Only success or the error is passed on; the value that save_entry returns on success is
    // dropped.
    if (!saved) return std::unexpected(saved.error());
    return {};
  }

  AfterStopSettings settings() const override { return plain_settings(*parts_.settings->read_settings()); }
  AfterStopSettings settings_for_outcome() const override {
    auto s = parts_.settings->read_settings();
    auto out = plain_settings(*s);
    // The flags are copied from the record before the pointer moves into the closure. The closure
    // shares ownership of that record, so the terms match the flags even if the settings change
    // later. It also captures this, so it must be called while the ports object is alive.
    out.dictionary_terms = [this, s = std::move(s)] { return kept_terms(s); };
    return out;
  }
  void raise_notice(Notice notice) override { parts_.ui->raise_notice(std::move(notice)); }
  void show_overlay(OverlayState state) override {
    if (state == OverlayState::Failed) {
      // An ended state: the overlay hides it on its own once it has been seen.
      parts_.ui->show_failed_outcome();
    } else {
      parts_.ui->show_overlay(OverlayShow::Processing);
    }
  }
  void release_overlay() override {
    if (!parts_.ui->outcome_is_newest()) parts_.ui->hide_overlay();
    parts_.ui->set_tray(TrayState::Idle);
  }
  void processing_finished() override {
    if (parts_.processing_finished) parts_.processing_finished();
  }

  std::optional<PostProcessResult> post_process(const PostProcessRequest& request,
                                                const std::function<bool()>& cancelled) override {
    // The shared pointer keeps the record alive for the whole post-processing, since s is only a
    // reference into it. Language and options therefore come from one read.
    const auto shared = parts_.settings->read_settings();
    const auto& s = *shared;
    const std::string language = parts_.effective_language ? parts_.effective_language(s) : s.selected_language;
    PostProcessInput input{request.dictation_id, request.text,    request.app_context,
                           request.language,     request.snippet, request.refinement_wanted};
    return post_process_transcript(input, s, language, parts_.post_process, *parts_.throttle, cancelled);
  }
  // An unset callback gives false, which the caller takes as a delivery that could not be
  // scheduled.
  bool deliver(DeliveryRequest request) override { return parts_.deliver && parts_.deliver(std::move(request)); }
  void record_outcome(OutcomeRecord record) override { record_dictation_outcome(record, *parts_.history); }
  std::string new_dictation_id() override { return encode_dictation_id(parts_.random->next(32)); }
  std::int64_t now_unix_ms() const override {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  }

  void keep_held_back_transcript(std::string text) override {
    if (parts_.hold_back) parts_.hold_back(std::move(text));
  }
  void count_dictation(std::uint64_t speech_ms, bool on_device, bool fallback) override {
    if (parts_.telemetry)
      parts_.telemetry->record(diagnostics::telemetry::UsageEvent::dictation(speech_ms, on_device, fallback));
  }
  void report_on_device_dictation(const std::string& dictation_id, const std::string& text,
                                  std::optional<std::int64_t> duration_ms, bool refinement_follows) override {
    namespace lr = hosted::local_reports;
    std::optional<std::uint64_t> measured;
    // A negative duration is left out: cast to unsigned, -1 would become 18446744073709551615 ms.
    if (duration_ms && *duration_ms >= 0) measured = static_cast<std::uint64_t>(*duration_ms);
    auto report = lr::report_for(dictation_id, text, measured);
    if (!report || !parts_.reports) return;
    parts_.reports->enqueue(std::move(*report));
    // Without an account the report stays queued, and no upload is started from here.
    if (!parts_.account) return;
    // The wait is limited by report_wait and its result is ignored, so a slow or failed upload
    // does not keep the text from being refined.
    if (refinement_follows) {
      (void)lr::upload_within(*parts_.executor, parts_.reports, parts_.account, parts_.report_wait);
    } else {
      lr::spawn(*parts_.executor, parts_.reports, parts_.account);
    }
  }
  void withdraw_report(const std::string& dictation_id) override {
    if (parts_.reports && parts_.reports->withdraw(dictation_id))
      actions_log()->info("local dictations: the report of dictation {} was withdrawn; its cleanup counted it",
                          dictation_id);
  }

  // The terms of `record`: the kept ones while the store hands out the same
  // record (it is never changed, and holding it keeps its address from
  // being reused), else built anew and kept.
  std::vector<std::string> kept_terms(const std::shared_ptr<const settings::AppSettings>& record) const {
    {
      std::lock_guard lock(terms_mutex_);
      if (terms_source_ == record) return terms_;
    }
    // The list is built outside the lock, so a large dictionary does not block another caller. Two
    // threads may then build it at once; each returns the list of its own record, and the last to
    // finish is the one kept.
    auto terms = dictionary_terms(*record);
    std::lock_guard lock(terms_mutex_);
    terms_source_ = record;
    terms_ = terms;
    return terms;
  }

 private:
  AfterStopParts parts_;
  // Guards terms_source_ and terms_, which must change together: a list stored beside another
  // record would be handed out as that record's terms. The three are mutable because the const
  // settings_for_outcome() leads here.
  mutable std::mutex terms_mutex_;
  mutable std::shared_ptr<const settings::AppSettings> terms_source_;
  mutable std::vector<std::string> terms_;
};

}  // namespace

std::unique_ptr<AfterStopPorts> make_manager_after_stop_ports(AfterStopParts parts) {
  // The throttle takes its clock from post_process, so this has to run before parts is moved away.
  if (!parts.throttle) parts.throttle = std::make_shared<CleanupNoticeThrottle>(parts.post_process.clock);
  // post_process gets only a plain pointer; the executor itself is owned through parts, which the
  // adapter keeps next to it.
  if (parts.post_process.executor == nullptr) parts.post_process.executor = parts.executor.get();
  return std::make_unique<ManagerAfterStopPorts>(std::move(parts));
}

// Collects custom words first, then the written forms of replacements, then each shared
// dictionary, keeping the first occurrence of a term. Comparison is exact: custom words "Ada" and
// "ada" with a replacement written "Ada" give "Ada", "ada".
std::vector<std::string> dictionary_terms(const settings::AppSettings& settings) {
  std::vector<std::string> terms;
  // Views into `settings`, which outlives the set: a store of tens of
  // thousands of words is de-duplicated in one pass.
  std::size_t total = settings.custom_words.size() + settings.dictionary_replacements.size();
  // An upper bound that avoids rehashing: 3 custom words, 2 replacements and a shared dictionary
  // of 4 words and 1 replacement reserve room for 10.
  for (const auto& shared : settings.shared_dictionaries) total += shared.words.size() + shared.replacements.size();
  std::unordered_set<std::string_view> seen;
  seen.reserve(total);
  const auto add = [&](const std::string& term) {
    // Trimming only serves to skip blank terms; the term is stored untrimmed, so "Ada" and "Ada "
    // are two entries. The set keeps a view of the argument, so add must be given strings that
    // live in settings, not temporaries.
    if (text::trim(term).empty() || !seen.insert(term).second) return;
    terms.push_back(term);
  };
  for (const auto& word : settings.custom_words) add(word);
  for (const auto& replacement : settings.dictionary_replacements) add(replacement.written);
  for (const auto& shared : settings.shared_dictionaries) {
    for (const auto& word : shared.words) add(word);
    for (const auto& replacement : shared.replacements) add(replacement.written);
  }
  return terms;
}

}  // namespace parlavo::dictation
