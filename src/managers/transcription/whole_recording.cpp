// Recognition of one finished recording with the loaded model.

#include <fmt/format.h>

#include "managers/model/model_manager.hpp"
#include "managers/transcription/run_log.hpp"
#include "managers/transcription/transcription_manager.hpp"
#include "pipeline/custom_words.hpp"
#include "pipeline/kept_custom_words.hpp"
#include "pipeline/text_cleanup.hpp"
#include "pipeline/word_lists.hpp"
#include "runtime/log.hpp"
#include "settings/settings_store.hpp"
#include "text/unicode.hpp"

namespace parlavo::transcription {
// Everything settled before the engine runs; transcribe fills it and run_with_loop_guard reads it.
// An empty `window` means the full encoder window, which also switches the loop guard off.
// `seconds` is the length of the recording, not of the window.
struct TranscriptionManager::RunPlan {
  bool whisper = false;
  std::vector<std::string> custom_words;
  TaskChoice choice;
  std::optional<std::int32_t> window;
  double seconds = 0;
};

// Explains why the slot is empty but takes nothing out of it, so transcribe must still test what
// it takes afterwards.
Status TranscriptionManager::check_engine_available() const {
  auto slot = lock_engine();
  if (slot.engine()) return {};
  // Tested before the lending mark: when both are set, the caller learns that a restart is
  // required instead of being told that the engine is merely in use.
  if (worker_stuck_.load()) return fail("engine busy in a stuck streaming worker, restart required");
  if (engine_lent_to_.load() != 0) return fail("the transcription engine is in use by a live streaming worker");
  return fail("Model is not loaded for transcription.");
}

// Decodes at most twice. The second run happens only when the first used a shortened window and
// loop_guard_reason objects to its text. Exceptions are not caught here: one thrown by either run
// reaches transcribe, which drops the engine.
Result<RunOutput> TranscriptionManager::run_with_loop_guard(LoadedEngine& engine, std::span<const float> samples,
                                                            const RunPlan& plan) {
  RunRequest request;
  if (plan.whisper) request.initial_prompt = pipeline::custom_word_prompt(plan.custom_words);
  request.task = plan.choice.task;
  request.language = plan.choice.language;
  request.target_language = plan.choice.target_language;
  request.audio_ctx = plan.window;
  transcription_log()->debug("transcribe-cpp run: task={}, language={}, initial_prompt={}", to_string(request.task),
                             request.language.value_or("none"), request.initial_prompt.has_value());

  auto output = config_.run_engine(engine, samples, request);
  // A failed run is returned as it is. Without a window the first run already had the full one, so
  // a repeat would change nothing.
  if (!output || !plan.window) return output;
  const auto reason = loop_guard_reason(output->text, plan.seconds);
  if (!reason) return output;

  transcription_log()->warn("{}", loop_guard_message(*reason, plan.seconds));
  const auto start = config_.clock->now();
  // The sole difference between the two requests; task, languages and prompt stay the same.
  request.audio_ctx.reset();
  auto full_window = config_.run_engine(engine, samples, request);
  // A returned error, unlike a panic, does not cost the user the text: the first output is still
  // there, so it is returned even though the guard objected to it.
  if (!full_window) {
    transcription_log()->warn(
        "Loop guard: full-window re-decode failed after {:.2f}s ({}); keeping the shortened-window result",
        seconds_since(*config_.clock, start), full_window.error().message);
    return output;
  }
  transcription_log()->info("Loop guard: full-window re-decode finished in {:.2f}s",
                            seconds_since(*config_.clock, start));
  // The second text is not put through the guard again, which bounds the work at two decodes.
  return full_window;
}

// Takes ownership of the engine, so the caller has nothing left to return to the slot. The result
// is the error text for that caller.
std::string TranscriptionManager::unload_after_panic(EnginePtr engine, const std::string& panic_text) {
  transcription_log()->error("Transcription engine panicked: {}. Model has been unloaded.", panic_text);
  set_current_model(std::nullopt);
  emit_model_state({"unloaded", std::nullopt, std::nullopt, fmt::format("Engine panicked: {}", panic_text)});
  engine.reset();  // never back into the slot: the next load starts afresh
  return fmt::format("Transcription engine panicked: {}. The model has been unloaded and will reload on next attempt.",
                     panic_text);
}

// Borrows the engine from the slot for one decode, then cleans the text without it. From take()
// on, each path must either hand the engine back or destroy it, or later calls find the slot
// empty.
Result<pipeline::TranscriptionOutput> TranscriptionManager::transcribe(std::span<const float> samples) {
  touch_activity();
  const auto start = config_.clock->now();
  transcription_log()->debug("Audio vector length: {}", samples.size());
  // Silence of zero length counts as success with an empty output. It is answered before the model
  // is waited for, so it works with no model loaded.
  if (samples.empty()) {
    transcription_log()->debug("Empty audio vector");
    maybe_unload_immediately("empty audio");
    return pipeline::TranscriptionOutput{};
  }

  // Must come before the check, or a model that is still loading would be reported as not loaded.
  wait_for_loading();
  if (auto available = check_engine_available(); !available) return std::unexpected(available.error());

  const auto settings = config_.settings->get_settings();
  // With no current model recorded, the selected one stands in, both for the language lookup and
  // as the id passed to return_engine.
  const std::string model_id = get_current_model().value_or(settings.selected_model);
  std::string language = settings.selected_language;
  // For a model without an entry the user's language setting is used unchanged.
  if (const auto entry = config_.models->get_model_info(model_id)) {
    language = resolve_language_for_model(settings.selected_language, entry->supported_languages,
                                          entry->supports_language_detection);
  }
  if (language != settings.selected_language) {
    transcription_log()->debug("Language intent '{}' resolved to '{}' for model '{}'", settings.selected_language,
                               language, model_id);
  }

  // The slot's guard is a temporary that ends with this statement, so the long decode does not
  // hold it. Another thread may have taken the engine since the check above, hence the null test.
  EnginePtr engine = lock_engine().take();
  if (!engine) return fail("Model failed to load after auto-load attempt. Please check your model settings.");

  const auto& model = *engine->session.model();
  const auto capabilities = model.capabilities();
  const bool prompt_support = model.supports(transcribe_cpp::kFeatureInitialPrompt);
  RunPlan plan;
  plan.whisper = model.arch() == "whisper";
  transcription_log()->debug("transcribe-cpp model '{}' on '{}': initial_prompt={}, translate={}, languages={}",
                             model_id, engine->backend_name, prompt_support, capabilities.supports_translate,
                             quoted_list(capabilities.languages));

  plan.seconds = static_cast<double>(samples.size()) / kSampleRate;
  // Other architectures, or the setting switched off, leave the window empty and so decode once
  // with the full window.
  if (plan.whisper && settings.whisper_audio_ctx_enabled) plan.window = encoder_window(plan.seconds);
  if (plan.window) {
    // The log turns the window back into seconds at 50 positions per second: audio_ctx=500 prints
    // as 10.0s.
    transcription_log()->info("transcribe-cpp encoder window: {:.2f}s segment -> audio_ctx={} ({:.1f}s)", plan.seconds,
                              *plan.window, *plan.window / 50.0);
  }
  if (plan.whisper) plan.custom_words = config_.custom_words->for_settings(settings)->words;
  // Works from the language resolved for this model, not the raw setting.
  plan.choice = choose_task_and_language(settings.translate_to_english, language, capabilities.languages,
                                         capabilities.supports_translate);

  // A placeholder, since the result must outlive the try block; it is overwritten, or the catch
  // returns.
  Result<RunOutput> output = fail("");
  try {
    output = run_with_loop_guard(*engine, samples, plan);
  } catch (...) {
    // Whatever was thrown, the engine's state is unknown afterwards, so it goes to
    // unload_after_panic and never reaches return_engine.
    return fail(unload_after_panic(std::move(engine), panic_message(std::current_exception())));
  }
  // Done before the error test, so an ordinary failure keeps the model loaded, and before the
  // cleanup, so the engine is not held during text work.
  return_engine(std::move(engine), model_id);
  if (!output) return std::unexpected(output.error());

  // Chosen by the language the engine detected, which may differ from the requested one. It must
  // be read here, before the field is moved into the result below.
  const auto known = pipeline::known_words_for(config_.lexicons->dictionary_lexicons(), output->detected_language);
  auto cleaned = pipeline::text_cleanup(std::move(output->text), settings, known, *config_.custom_words);
  auto result = pipeline::on_device_output(std::move(cleaned), std::move(output->detected_language));

  const double elapsed = seconds_since(*config_.clock, start);
  // The time runs from entry and so includes any wait for loading. 30 s of audio in 6 s gives
  // 5.00x; an elapsed time of zero prints 0.00x instead of dividing.
  transcription_log()->info("Transcription completed in {:.2f}s for {:.2f}s of audio ({:.2f}x real-time){}", elapsed,
                            plan.seconds, elapsed > 0 ? plan.seconds / elapsed : 0.0,
                            settings.translate_to_english ? " (translated)" : "");
  transcription_log()->info("Detected dictation language: {}", result.language.value_or("unknown"));
  if (result.text.empty()) {
    transcription_log()->info("Transcription result is empty");
  } else {
    // Counts only, so the dictated words stay out of the log.
    transcription_log()->info("Transcription result: {} chars, {} words", text::char_count(result.text),
                              text::split_white_space(result.text).size());
  }
  // Comes after return_engine, because the engine has to be back in the slot before it can be
  // unloaded from there.
  maybe_unload_immediately("transcription");
  return result;
}

}  // namespace parlavo::transcription
