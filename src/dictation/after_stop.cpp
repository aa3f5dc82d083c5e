/*
 * Takes a stopped recording through recognition to delivery and reports how it ended.
 * `run_dictation_pipeline` sets up the clean-up objects and calls `run`, which measures the
 * samples, starts the WAV write, recognises the speech, joins the write and then goes on to
 * `failed` or `succeeded` on its `Run` state. Recognition tries the live stream first, then the
 * batch service in hosted mode, then the device. A cancel is noticed between steps by comparing
 * generations. The shared `FailedRecording` outlives a run: it names a file that a later run
 * discards when it ends.
 */
#include "dictation/after_stop.hpp"

#include <algorithm>
#include <cmath>
#include <exception>
#include <compare>
#include <system_error>
#include <utility>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "audio_toolkit/audio/utils.hpp"
#include "dictation/handoff.hpp"
#include "dictation/log_targets.hpp"
#include "pipeline/hallucination.hpp"
#include "runtime/log.hpp"
#include "text/unicode.hpp"

namespace parlavo::dictation {

namespace {

// Characters per spoken second below which a streamed text counts as thin, used while there are
// too few past samples to derive a threshold.
constexpr float kDefaultThinness = 13.0F;
// Also characters per spoken second, but fixed: this line does not move with the user's past
// rates.
constexpr float kCutShortRate = 6.0F;
constexpr std::uint64_t kQuietTailLimitMs = 1500;
constexpr std::size_t kThinnessWindow = 20;

std::size_t trimmed_chars(std::string_view text) { return text::char_count(text::trim(text)); }

// Scales the captured time by its voiced share, so 10 s captured at a voiced fraction of 0.6 count
// as 6 spoken seconds.
float spoken_seconds(const pipeline::CaptureIntegrity& integrity) {
  return pipeline::audio_integrity::seconds_f32(integrity.captured) * integrity.voiced_fraction;
}

// Tells the coordinator that processing finished however the run ends, and
// puts the overlay back when no step did.
class PipelineGuard {
 public:
  explicit PipelineGuard(AfterStopPorts& ports) : ports_(ports) {}
  PipelineGuard(const PipelineGuard&) = delete;
  PipelineGuard& operator=(const PipelineGuard&) = delete;
  ~PipelineGuard() {
    try {
      if (!released_) {
        actions_log()->error("Transcription pipeline ended without releasing the overlay; forcing it back to idle");
        release();
      }
      ports_.processing_finished();
    } catch (...) {
      // A destructor must not throw; the coordinator port logs its own faults.
    }
  }
  void release() {
    released_ = true;
    ports_.release_overlay();
  }
  // Marks the overlay as dealt with without touching it, for when the delivery takes it over. The
  // destructor then skips the forced release but still reports that processing finished.
  void hand_over() { released_ = true; }

 private:
  AfterStopPorts& ports_;
  bool released_ = false;
};

void raise_thin_capture(AfterStopPorts& ports, const pipeline::CaptureIntegrity& integrity) {
  const auto label = ports.device_label();
  actions_log()->warn("The microphone{} did not deliver enough signal for a reliable transcript",
                      label ? fmt::format(" '{}'", *label) : std::string());
  Notice notice;
  notice.level = recording::NoticeLevel::Warning;
  notice.title_key = "notice.thinCaptureTitle";
  notice.action = recording::kCheckMicrophoneAction;
  notice.values.emplace_back("device", label.value_or("?"));
  if (integrity.captured == std::chrono::nanoseconds::zero()) {
    notice.body_key = "notice.thinCaptureSilent";
  } else {
    notice.body_key = "notice.thinCapture";
    // A fraction of 0.043 becomes 4.3 and is shown as 4. The clamp keeps a finite value within the
    // range of the unsigned conversion below.
    const double percent = std::clamp(std::round(static_cast<double>(integrity.voiced_fraction) * 100.0), 0.0,
                                      4294967295.0);
    notice.values.emplace_back("percent", std::to_string(static_cast<std::uint64_t>(percent)));
  }
  ports.raise_notice(std::move(notice));
}

// Without a wall time, or with one under `kJudgedWall`, there is no verdict and the capture
// passes. After that, nothing captured is thin outright; otherwise two signs must meet, a low
// voiced fraction and a speech level that is missing or too low. A quiet capture that is voiced
// enough therefore raises no notice.
bool capture_is_thin(const std::optional<std::chrono::nanoseconds>& wall,
                     const pipeline::CaptureIntegrity& integrity) {
  namespace ai = pipeline::audio_integrity;
  if (!wall || *wall < ai::kJudgedWall) return false;
  if (integrity.captured == std::chrono::nanoseconds::zero()) return true;
  return integrity.voiced_fraction < ai::kHealthyVoicedFraction &&
         (!integrity.speech_dbfs || *integrity.speech_dbfs < ai::kThinSpeechDbfs);
}

// Whether a streamed text needs the batch recogniser's second opinion.
bool needs_second_opinion(AfterStopPorts& ports, const pipeline::TranscriptionOutput& streamed,
                          const pipeline::CaptureIntegrity& integrity) {
  std::string_view judged = streamed.text;
  // A snippet without a block is taken as it stands. One with a block is judged by its `spoken`
  // text, since the length of the output text need not match what was said.
  if (streamed.snippet) {
    if (!streamed.snippet->block) return false;
    judged = streamed.snippet->spoken;
  }
  auto rates = ports.thinness_rates(kThinnessWindow);
  // Unreadable samples do not stop the check; it goes on with the default threshold.
  if (!rates) log::get("parlavo_app_lib::managers::history")->error("Failed to read the thinness samples: {}", rates.error().message);
  const float threshold = rates ? thinness_threshold(std::move(*rates)) : kDefaultThinness;
  const float spoken = spoken_seconds(integrity);
  const std::size_t chars = trimmed_chars(judged);
  const auto rate = pipeline::streamed_text_rate(judged, integrity);
  // With no rate to compare, the text is not called thin, and the other two tests decide.
  const bool thin = rate && *rate < threshold;
  // 30 characters over 6 spoken seconds make 5 per second, under the line of 6, so the text counts
  // as cut short. 100 characters over 20 seconds have the same rate but pass, because the test
  // covers only texts under 80 characters or speech under 8 seconds. Requiring 2 spoken seconds
  // also keeps the division away from zero.
  const bool cut_short = std::isfinite(spoken) && spoken >= 2.0F && (chars < 80 || spoken < 8.0F) &&
                         static_cast<float>(chars) / spoken < kCutShortRate;
  const bool quiet_tail = streamed.quiet_tail_ms && *streamed.quiet_tail_ms > kQuietTailLimitMs;
  if (cut_short)
    actions_log()->warn(
        "streamed text is cut short for its speech ({} chars over {:.1f} spoken seconds against a line of {:.1f} per "
        "second); asking the batch recogniser for a second opinion",
        chars, spoken, kCutShortRate);
  if (thin)
    actions_log()->warn(
        "streamed text is thin for its speech ({} chars, {:.1f} per spoken second against a threshold of {:.1f}); "
        "asking "
        "the batch recogniser for a second opinion",
        chars, rate.value_or(0.0F), threshold);
  if (quiet_tail)
    actions_log()->warn(
        "the recogniser fell silent {} ms before the end of the recording ({} chars); asking the batch recogniser "
        "for a second opinion",
        *streamed.quiet_tail_ms, trimmed_chars(streamed.text));
  return thin || cut_short || quiet_tail;
}

// Can only improve on the streamed text: an answer that holds no output, or a batch text that is
// not strictly longer after trimming, leaves the streamed output in place. With 40 characters on
// both sides the streamed one stays.
pipeline::TranscriptionOutput second_opinion(AfterStopPorts& ports, pipeline::TranscriptionOutput streamed,
                                             std::span<const float> samples) {
  auto answer = ports.transcribe_batch(samples, streamed.dictation_id);
  auto* batch = std::get_if<pipeline::TranscriptionOutput>(&answer);
  if (batch == nullptr) return streamed;
  const std::size_t batch_chars = trimmed_chars(batch->text);
  const std::size_t streamed_chars = trimmed_chars(streamed.text);
  if (batch_chars <= streamed_chars) return streamed;
  actions_log()->info("batch recognition returned the longer text ({} chars against {}); using it", batch_chars,
                      streamed_chars);
  return std::move(*batch);
}

// Prefers the text of the live recogniser. A blank live text is not accepted as the answer, so the
// whole recording is then transcribed on the device. A live timeout ends recognition with an error
// instead of starting that second pass.
Result<pipeline::TranscriptionOutput> recognise_on_device(AfterStopPorts& ports, std::span<const float> samples) {
  auto live = ports.finish_live();
  if (auto* output = std::get_if<pipeline::TranscriptionOutput>(&live)) {
    if (!text::trim(output->text).empty()) return std::move(*output);
  } else if (auto* timed_out = std::get_if<LiveTimedOut>(&live)) {
    return fail(timed_out->message);
  }
  return ports.transcribe_on_device(samples);
}

// Works down the sources until one gives an output. A finished stream ends the search, with a
// batch request made only if the text looks doubtful. In hosted mode a batch answer without an
// output falls through to the device, so a failing service does not by itself fail the dictation.
// An error can come back only from the device step.
Result<pipeline::TranscriptionOutput> recognise(AfterStopPorts& ports, std::span<const float> samples,
                                                const pipeline::CaptureIntegrity& integrity) {
  if (auto streamed = ports.finish_stream()) {
    pipeline::TranscriptionOutput used = needs_second_opinion(ports, *streamed, integrity)
                                             ? second_opinion(ports, std::move(*streamed), samples)
                                             : std::move(*streamed);
    ports.end_stream_feed();
    return used;
  }
  // In local mode the recording goes to the device without asking the service.
  if (ports.settings().hosted_mode) {
    auto answer = ports.transcribe_batch(samples, std::nullopt);
    if (auto* batch = std::get_if<pipeline::TranscriptionOutput>(&answer)) {
      ports.end_stream_feed();
      return std::move(*batch);
    }
  }
  return recognise_on_device(ports, samples);
}

// The error code overload keeps a failed removal from throwing, which matters because this is also
// reached from destructors.
void remove_file(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// Joins the WAV write and reads it back; a file that was not kept whole is
// removed so no partial recording is left behind.
bool join_recording(AfterStopPorts& ports, std::future<Status>& saving, const std::filesystem::path& path,
                    std::size_t samples) {
  Status written = fail("no result");
  try {
    // `get` waits for the writer to finish and rethrows whatever it threw. It also empties the
    // future, so the join can happen only once.
    written = saving.get();
  } catch (const std::exception& e) {
    actions_log()->error("WAV save task panicked: {}", e.what());
    remove_file(path);
    return false;
  }
  ports.recording_written(written);
  if (!written) {
    actions_log()->error("Failed to save WAV file: {}", written.error().message);
    remove_file(path);
    return false;
  }
  // A write reported as successful is still read back, and only a file with the expected number of
  // samples counts as kept.
  if (auto verified = verify_wav(path, samples); !verified) {
    actions_log()->error("WAV verification failed: {}", verified.error().message);
    remove_file(path);
    return false;
  }
  return true;
}

struct HoldBackText {
  std::string body_key;
};

// Turns the reason into a log line and the key of the notice text. The log lines carry counts and
// rates but not the transcript itself.
HoldBackText describe_hold_back(const pipeline::hallucination::HoldBackReason& reason) {
  namespace h = pipeline::hallucination;
  if (const auto* rate = std::get_if<h::Rate>(&reason)) {
    actions_log()->warn(
        "Holding back a transcript that does not fit its recording time: {} characters over {:.1f}s recorded ({:.0f} "
        "per second, normal is about 15)",
        rate->chars, rate->seconds, rate->per_second);
    return {"notice.hallucinationRate"};
  }
  if (const auto* silence = std::get_if<h::Silence>(&reason)) {
    actions_log()->warn(
        "Holding back a transcript over a capture with almost no voiced speech: {} characters at {:.2f} voiced "
        "fraction",
        silence->chars, silence->voiced_fraction);
    return {"notice.hallucinationSilence"};
  }
  // The last alternative is fetched without a test, so a new kind of reason needs its own branch
  // above, or `std::get` throws here.
  const auto& repetition = std::get<h::Repetition>(reason);
  actions_log()->warn(
      "Holding back a transcript that repeats itself: {} characters, a {}-word phrase recurring {} times back to back",
      repetition.chars, repetition.phrase_words, repetition.repeats);
  return {"notice.hallucinationRepetition"};
}

Notice hold_back_notice(std::string body_key) {
  Notice notice;
  notice.level = recording::NoticeLevel::Warning;
  notice.title_key = "notice.hallucinationTitle";
  notice.body_key = std::move(body_key);
  // The button refers to the held-back transcript, which the caller has to store before raising
  // this notice.
  notice.action = recording::NoticeAction{"insert_held_back_transcript", "notice.insertAnyway"};
  return notice;
}

// Cuts to whole milliseconds, so 1999.9 ms gives 1999. An unknown length stays empty and is not
// turned into zero.
std::optional<std::int64_t> recording_ms(const std::optional<std::chrono::nanoseconds>& length) {
  if (!length) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(*length).count();
}

// Gives the rate that is recorded with the outcome. Snippet outputs give no sample, since their
// text may not reflect how fast the user spoke.
std::optional<float> density_sample(const pipeline::TranscriptionOutput& output,
                                    const pipeline::CaptureIntegrity& integrity) {
  if (output.snippet) return std::nullopt;
  return pipeline::streamed_text_rate(output.text, integrity);
}

// Times the output handling's steps between recognition and post-processing
// for the debug log, so that a step that holds up the paste shows by name.
class StepTimes {
 public:
  // Measures from the previous mark, or from construction for the first one, so a mark belongs
  // after the step it names.
  void mark(std::string_view step) {
    const auto now = std::chrono::steady_clock::now();
    if (!text_.empty()) text_ += ", ";
    text_ += fmt::format("{} {:.1f} ms", step, std::chrono::duration<double, std::milli>(now - last_).count());
    last_ = now;
  }
  const std::string& text() const { return text_; }

 private:
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  std::string text_;
};

// Everything a run carries from the recording to the end.
struct Run {
  const AfterStopRequest& request;
  AfterStopPorts& ports;
  AfterStopShared& shared;
  PipelineGuard& guard;
  std::optional<std::chrono::nanoseconds> length;
  pipeline::CaptureIntegrity integrity;
  std::string file_name;
  std::filesystem::path path;
  bool audio_kept = false;

  // The request carries the generation it was made under, and any difference from the current one
  // means a cancel came in between. With 4 in the request, a current value of 5 ends the run at
  // its next check.
  bool cancelled() const { return ports.cancel_generation() != request.generation; }

  // Ends the run after a cancel: nothing of a cancelled dictation is kept.
  AfterStopEnd end_cancelled(std::string_view why, AfterStopEnd end) {
    actions_log()->debug("{}", why);
    // The path is empty until `run` has chosen a file name, so there may be nothing to remove.
    if (!path.empty()) remove_file(path);
    guard.release();
    return end;
  }

  // A cancel is checked first, so a cancelled run that also failed shows no error. Otherwise the
  // user gets a notice and the failed overlay, and the recording's fate depends on the history
  // setting: with history on, an entry is saved for it, and with history off the file is removed
  // at once. If the file was not kept whole, no entry is written at all.
  AfterStopEnd failed(const Error& error) {
    if (cancelled())
      return end_cancelled("Transcription operation cancelled after transcription error",
                           AfterStopEnd::CancelledAfterFailure);
    actions_log()->error("Transcription failed: {}", error.message);
    Notice notice;
    notice.level = recording::NoticeLevel::Warning;
    notice.title_key = "errors.transcriptionFailedTitle";
    notice.body_key = "errors.transcriptionFailed";
    ports.raise_notice(std::move(notice));
    ports.show_overlay(OverlayState::Failed);
    if (audio_kept) {
      const auto settings = ports.settings();
      if (settings.history_enabled) {
        history::NewHistoryEntry entry;
        entry.file_name = file_name;
        entry.post_process_requested = request.post_process;
        entry.app_context = ports.current_app_context();
        entry.duration_ms = recording_ms(length);
        entry.transcription_model = ports.current_model();
        const auto saved = ports.save_failed_entry(entry);
        if (!saved) actions_log()->error("Failed to save failed history entry: {}", saved.error().message);
        // Without a row to name it, the recording goes as with retention off.
        if (!settings.audio_retention_enabled || !saved) shared.failed_recording.keep(path);
      } else {
        remove_file(path);
      }
    }
    guard.release();
    return AfterStopEnd::RecognitionFailed;
  }

  AfterStopEnd succeeded(pipeline::TranscriptionOutput output, std::optional<std::string> model_id,
                         std::chrono::steady_clock::time_point recognition_start) {
    // The absence of an id from the service is what marks a text as recognised on the device. Such
    // a text gets a fresh id here, so the report and the outcome record can share one.
    const bool on_device = !output.dictation_id.has_value();
    const std::string dictation_id = on_device ? ports.new_dictation_id() : *output.dictation_id;
    actions_log()->debug(
        "Transcription completed in {}: {} chars",
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - recognition_start),
        text::char_count(output.text));
    StepTimes steps;
    // A snippet without a block skips both the hold-back check and the refinement. Plain dictation
    // and block snippets go through both.
    const bool checked = !output.snippet || output.snippet->block.has_value();
    bool held_back = false;
    if (checked) {
      if (auto reason = pipeline::hallucination::hold_back_check(output.text, integrity)) {
        auto described = describe_hold_back(*reason);
        // Stored before the notice goes up, so that the notice's insert button has a transcript to
        // work with.
        ports.keep_held_back_transcript(output.text);
        ports.raise_notice(hold_back_notice(std::move(described.body_key)));
        held_back = true;
      }
    }
    steps.mark("hold-back check");
    const auto duration_ms = recording_ms(length);
    // An unknown length counts as 0 ms, and a negative one is raised to 0 because the cast to
    // unsigned would make it huge. The last argument is true only when hosted mode is on and the
    // text still came from the device.
    ports.count_dictation(duration_ms ? static_cast<std::uint64_t>(std::max<std::int64_t>(*duration_ms, 0)) : 0,
                          on_device, on_device && ports.settings().hosted_mode);
    steps.mark("dictation count");
    const bool refinement_wanted = request.post_process && checked;
    if (refinement_wanted && !held_back) ports.show_overlay(OverlayState::Processing);
    steps.mark("processing overlay");
    const auto app_context = ports.current_app_context();
    steps.mark("app context");

    // Stays empty for a held-back transcript. That empty text is what later keeps it from being
    // delivered.
    PostProcessResult result;
    if (!held_back) {
      if (on_device)
        ports.report_on_device_dictation(dictation_id, output.text, duration_ms,
                                         refinement_wanted && ports.settings().post_process_enabled);
      steps.mark("on-device report");
      actions_log()->debug("Output handling before post-processing: {}", steps.text());
      const auto cancel_check = [this] { return cancelled(); };
      // Checked before post-processing starts, during it through the callback, and again after it
      // returns. An empty result is treated like a cancel, so nothing is delivered from it.
      if (cancel_check())
        return end_cancelled("Transcription operation cancelled during output handling",
                             AfterStopEnd::CancelledDuringPostProcess);
      auto processed = ports.post_process(
          {dictation_id, output.text, app_context, output.language, output.snippet, refinement_wanted}, cancel_check);
      if (!processed || cancel_check())
        return end_cancelled("Transcription operation cancelled during output handling",
                             AfterStopEnd::CancelledDuringPostProcess);
      result = std::move(*processed);
      // A refined text was counted by the service's refinement itself.
      if (on_device && result.post_process_prompt) ports.withdraw_report(dictation_id);
    }
    if (cancelled())
      return end_cancelled("Transcription operation cancelled before paste", AfterStopEnd::CancelledBeforeDelivery);
    const auto refined_at = std::chrono::steady_clock::now();

    // Fetched only now, because post-processing may take a while and the delivery should follow
    // the settings as they stand after it.
    AfterStopSettings settings = ports.settings_for_outcome();
    // A pressed Enter asks for no trailing space, and so does auto-submit, though the latter only
    // counts when a paste method is in use.
    const bool no_space = output.press_enter || (!settings.paste_method_none && settings.auto_submit);
    std::string to_deliver = append_trailing_space(result.text, no_space);
    std::optional<std::string> learning_copy;
    // Copied here because `to_deliver` is moved into the delivery below.
    if (settings.correction_learning_enabled) learning_copy = to_deliver;
    const auto density = held_back ? std::nullopt : density_sample(output, integrity);

    // The end for a run that delivers nothing; a non-empty result replaces it with the delivery's
    // own outcome.
    AfterStopEnd end = held_back ? AfterStopEnd::HeldBack : AfterStopEnd::NothingToDeliver;
    bool refused = false;
    if (!result.text.empty()) {
      // The overlay passes to the delivery before the call, so that the guard does not also
      // release it while the delivery may be using it. A refusal is made good after the outcome is
      // recorded.
      guard.hand_over();
      refused = !ports.deliver({result.text, std::move(to_deliver), file_name, std::move(learning_copy),
                                request.generation, audio_kept, settings.history_enabled, output.press_enter,
                                refined_at, std::chrono::steady_clock::now()});
      end = refused ? AfterStopEnd::DeliveryRefused : AfterStopEnd::Delivered;
    } else {
      guard.release();
    }
    OutcomeRecord record;
    record.duration_ms = duration_ms;
    // Has to be copied before the next line moves `result` away.
    record.final_text = result.text;
    record.post_processed = std::move(result);
    // After the hand-off: the delivery never waits for the terms.
    if (settings.dictionary_terms) record.dictionary_terms = settings.dictionary_terms();
    record.file_name = file_name;
    record.recognised_text = output.text;
    record.app_context = app_context;
    record.model_id = std::move(model_id);
    record.dictation_id = dictation_id;
    record.density_sample = density;
    record.snippet = output.snippet.has_value();
    record.audio_kept = audio_kept;
    record.history_enabled = settings.history_enabled;
    record.audio_retention_enabled = settings.audio_retention_enabled;
    record.refinement_wanted = refinement_wanted;
    record.held_back = held_back;
    ports.record_outcome(std::move(record));
    // `hand_over` has already told the guard that the overlay is settled, so its destructor would
    // do nothing. The delivery that was refused will not put the overlay back either, which leaves
    // the explicit release here.
    if (refused) {
      actions_log()->error("Failed to run paste on main thread: {}", "the main thread did not take the delivery");
      guard.release();
    }
    return end;
  }
};

AfterStopEnd run(const AfterStopRequest& request, AfterStopPorts& ports, AfterStopShared& shared,
                 PipelineGuard& guard) {
  actions_log()->debug("Starting async transcription task for binding: {}", request.binding_id);
  const auto started = std::chrono::steady_clock::now();
  auto samples = ports.stop_recording(request.binding_id, request.generation);
  // Used before a file name exists, so there is no recording to remove. The stream has not been
  // finished at this point, so it is abandoned as well.
  const auto end_early = [&](std::string_view why, AfterStopEnd end) {
    actions_log()->debug("{}", why);
    ports.end_stream_feed();
    ports.abandon_stream();
    guard.release();
    return end;
  };
  if (!samples) return end_early("No samples retrieved from recording stop", AfterStopEnd::NoSamples);
  actions_log()->debug(
      "Recording stopped and samples retrieved in {}, sample count: {}",
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started),
      samples->size());

  Run state{request, ports, shared, guard, ports.recording_length(), {}, {}, {}, false};
  // Cut to whole milliseconds before the measurement, so the capture is judged by the same length
  // that history and the outcome record store: 2345.9 ms becomes 2345 in both.
  if (state.length) state.length = std::chrono::duration_cast<std::chrono::milliseconds>(*state.length);
  state.integrity = pipeline::audio_integrity::measure(*samples, state.length);
  if (actions_log()->should_log(spdlog::level::info))
    actions_log()->info("{}", pipeline::audio_integrity::verdict(state.integrity));
  if (capture_is_thin(state.length, state.integrity)) raise_thin_capture(ports, state.integrity);

  if (state.cancelled())
    return end_early("Transcription operation cancelled after recording stop", AfterStopEnd::CancelledAfterStop);
  if (samples->empty())
    return end_early("Recording produced no audio samples; skipping persistence", AfterStopEnd::EmptyRecording);

  state.file_name = recording_file_name(ports.now_unix_ms());
  state.path = ports.recordings_dir() / state.file_name;
  // With retention off the recording is marked before its first byte: a run
  // that ends before removing it (a kill, a crash) leaves it to the next start.
  struct HoldAgainstRetentionOff {
    AfterStopPorts& ports;
    FailedRecording& failed;
    std::filesystem::path path;
    bool held = false;
    // Runs however `run` is left from here on. The mark is lifted once the file is gone, or when
    // retention has been switched on in the meantime, since the recording is then meant to stay.
    ~HoldAgainstRetentionOff() {
      if (!held) return;
      std::error_code ec;
      // Left marked: a failed dictation's recording until the next one ends,
      // and a file that is still there while retention stays off.
      if (failed.holds(path)) return;
      if (std::filesystem::exists(path, ec) && !ports.settings().audio_retention_enabled) return;
      failed.marker().unmark(path);
    }
  } hold{ports, shared.failed_recording, state.path, !ports.settings().audio_retention_enabled};
  if (hold.held) shared.failed_recording.marker().mark(state.path);
  // Started before recognition and joined after it, so the disk write need not add its full time
  // to the wait. The samples stay alive in this function until the join is done.
  auto saving = ports.save_wav(state.path, *samples);
  const auto recognition_start = std::chrono::steady_clock::now();

  auto recognised = recognise(ports, *samples, state.integrity);
  auto model_id = ports.current_model();
  // Joined before the cancel check and before a failure is handled: both may remove the file, and
  // a writer still at work could put it back. Both later paths also need to know whether the audio
  // was kept.
  state.audio_kept = join_recording(ports, saving, state.path, samples->size());

  if (state.cancelled())
    return state.end_cancelled("Transcription operation cancelled before output handling",
                               AfterStopEnd::CancelledBeforeOutput);
  if (!recognised) return state.failed(recognised.error());
  return state.succeeded(std::move(*recognised), std::move(model_id), recognition_start);
}

}  // namespace

// Marked before the path is remembered, so if the process dies between the two, the file is still
// marked for the next start.
void FailedRecording::keep(std::filesystem::path path) {
  marker_.mark(path);
  std::lock_guard lock(mutex_);
  path_ = std::move(path);
}

std::optional<std::filesystem::path> FailedRecording::take() {
  std::lock_guard lock(mutex_);
  // Hands over the path and empties the slot in one step under the lock, so two callers cannot
  // both get the same file.
  return std::exchange(path_, std::nullopt);
}

bool FailedRecording::holds(const std::filesystem::path& path) {
  std::lock_guard lock(mutex_);
  // An empty slot compares unequal to any path.
  return path_ == path;
}

// Removes first and unmarks second: if the process stops between the two, the mark remains and the
// next start can still deal with the file.
void FailedRecording::discard(const std::filesystem::path& path) {
  remove_file(path);
  marker_.unmark(path);
}

AfterStopEnd run_dictation_pipeline(const AfterStopRequest& request, AfterStopPorts& ports,
                                    AfterStopShared& shared) {
  // The previous failed dictation's recording goes once this one ends.
  struct DiscardPrevious {
    FailedRecording& failed;
    std::optional<std::filesystem::path> path;
    ~DiscardPrevious() {
      if (path) failed.discard(*path);
    }
  } discard_previous{shared.failed_recording, shared.failed_recording.take()};
  // Declared after `discard_previous`, so it is destroyed first: the coordinator hears that
  // processing finished before the old file is deleted. That file's path was already taken out of
  // the slot, which leaves room for this run's own recording should it fail.
  PipelineGuard guard(ports);
  return run(request, ports, shared, guard);
}

std::string recording_file_name(std::int64_t unix_ms) { return fmt::format("parlavo-{}.wav", unix_ms); }

// Sets the line at 65% of the user's median rate. The samples 12, 18, 20, 22 and 30 have a median
// of 20 and give 13. An even count averages the two middle values, so 18 and 22 in the middle also
// give 20. Fewer than five samples return the default, as a single odd one would weigh too much.
float thinness_threshold(std::vector<float> rates) {
  if (rates.size() < 5) return kDefaultThinness;
  // `strong_order` ranks NaN too. With a plain `<`, a NaN among the rates would break the ordering
  // that sort relies on.
  std::ranges::sort(rates, [](float a, float b) { return std::strong_order(a, b) < 0; });
  const std::size_t mid = rates.size() / 2;
  const float median = rates.size() % 2 == 1 ? rates[mid] : (rates[mid - 1] + rates[mid]) / 2.0F;
  return 0.65F * median;
}

// Writes the bytes as URL-safe Base64 without padding, six bits per character from the top. The
// single byte 0xFF gives `_` for its upper six bits, and the two left over are filled with zeros
// to 48, which is `w`. 16 bytes make 22 characters. High bits shifted out of `buffer` do no harm,
// since at most 12 unread bits are held at a time.
std::string encode_dictation_id(std::span<const std::uint8_t> bytes) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const std::uint8_t byte : bytes) {
    buffer = (buffer << 8U) | byte;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> static_cast<unsigned>(bits)) & 0x3FU]);
    }
  }
  if (bits > 0) out.push_back(kAlphabet[(buffer << static_cast<unsigned>(6 - bits)) & 0x3FU]);
  return out;
}

// Compares the number of samples, not their values, so it catches an unreadable or shortened file
// but not altered audio.
Status verify_wav(const std::filesystem::path& path, std::size_t expected_samples) {
  auto samples = audio_toolkit::read_wav_samples(path);
  if (!samples) return std::unexpected(samples.error());
  if (samples->size() != expected_samples)
    return fail(fmt::format("WAV sample count mismatch: expected {}, got {}", expected_samples, samples->size()));
  return {};
}

}  // namespace parlavo::dictation
