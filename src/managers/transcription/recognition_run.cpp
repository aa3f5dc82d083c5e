/*
 * Prepares, runs and judges single recognition runs. The user's language is first matched to the
 * model's list, then to the engine's own codes together with the task, and the result travels as a
 * RunRequest that run_params translates for the library. For short segments there is a reduced
 * encoder window, and the loop guard checks the text that came out of it. The functions keep no
 * state of their own between calls.
 */
#include "managers/transcription/recognition_run.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "audio_toolkit/audio/utils.hpp"
#include "pipeline/hallucination.hpp"
#include "pipeline/recognition_outcome.hpp"
#include "text/unicode.hpp"

namespace parlavo::transcription {
namespace {

// Cuts at the first hyphen: "pt-BR" gives "pt". Without a hyphen find returns npos and the whole
// code is kept.
std::string_view base_of(std::string_view language) { return language.substr(0, language.find('-')); }

bool is_chinese_script(std::string_view language) { return language == "zh-Hans" || language == "zh-Hant"; }

}  // namespace

std::string_view to_string(Task task) { return task == Task::Translate ? "Translate" : "Transcribe"; }

std::string resolve_language_for_model(std::string_view selected, const std::vector<std::string>& languages,
                                       bool detects_language) {
  // Without a list there is nothing to match against, so the selection passes unchecked, "auto"
  // included.
  if (languages.empty()) return std::string(selected);
  if (selected != "auto") {
    const auto same_base = std::ranges::find_if(languages, [&](const std::string& l) { return base_of(l) == base_of(selected); });
    // The model's own spelling wins: "pt-BR" against a list with "pt" gives "pt". A Chinese script
    // is the exception and stays as selected, since "zh" would lose the choice between the two
    // scripts.
    if (same_base != languages.end()) return is_chinese_script(selected) ? std::string(selected) : *same_base;
  }
  if (detects_language) return "auto";
  const auto english = std::ranges::find_if(languages, [](const std::string& l) { return base_of(l) == "en"; });
  if (english != languages.end()) return *english;
  // Last resort when nothing matched, the model cannot detect and has no English entry: its first
  // language, with a script code reduced to "zh".
  return is_chinese_script(languages.front()) ? "zh" : languages.front();
}

TaskChoice choose_task_and_language(bool translate_to_english, std::string_view resolved,
                                    const std::vector<std::string>& engine_languages, bool supports_translate) {
  TaskChoice choice;
  if (resolved != "auto") {
    const std::string code = is_chinese_script(resolved) ? "zh" : std::string(resolved);
    // A code the engine does not list leaves the language empty instead of being passed on.
    // "zh-Hant" is looked up as "zh".
    if (std::ranges::find(engine_languages, code) != engine_languages.end()) choice.language = code;
  }
  // An empty language also differs from "en", so speech of undetermined language is translated
  // too; only speech already set to "en" is merely transcribed.
  if (translate_to_english && supports_translate && choice.language != "en") {
    choice.task = Task::Translate;
    choice.target_language = "en";
  }
  return choice;
}

transcribe_cpp::RunParams run_params(const RunRequest& request) {
  transcribe_cpp::RunParams params;
  // The enum's numeric value goes straight to the library, so the values of Task must keep
  // matching the library's.
  params.task = static_cast<std::uint8_t>(request.task);
  params.language = request.language;
  params.target_language = request.target_language;
  if (request.initial_prompt || request.audio_ctx) {
    transcribe_cpp::WhisperRunOptions whisper;
    whisper.initial_prompt = request.initial_prompt;
    whisper.audio_ctx = request.audio_ctx;
    params.whisper = std::move(whisper);
  }
  return params;
}

Result<RunOutput> run_transcribe_cpp(transcribe_cpp::Session& session, std::span<const float> samples,
                                     const RunRequest& request) {
  auto result = transcribe_cpp::run(session, samples, run_params(request));
  if (!result) return fail(result.error().display());
  return RunOutput{std::move(result->text), std::move(result->detected_language)};
}

std::optional<std::int32_t> encoder_window(double seconds) {
  // Above 8 s no window is set. Below that, 3 s are added at 50 frames per second: 8 s gives 11 *
  // 50 = 550, while 2 s gives 250 and is raised to 500. The lower bound decides for everything up
  // to 7 s.
  if (seconds > 8.0) return std::nullopt;
  const double frames = std::ceil((seconds + 3.0) * 50.0);
  return static_cast<std::int32_t>(std::clamp(frames, 500.0, 1500.0));
}

std::optional<LoopGuardReason> loop_guard_reason(std::string_view text, double seconds) {
  const std::string_view trimmed = text::trim(text);
  const std::size_t chars = text::char_count(trimmed);
  // Short texts are not judged at all, since a few words say little about repetition or speed.
  if (chars < kLoopGuardMinChars) return std::nullopt;
  // Repetition is tested before speed, so a text that fails both is reported as repeated.
  if (const auto repetition = pipeline::hallucination::find_repetition(trimmed)) {
    return Repeated{repetition->phrase_words, repetition->repeats};
  }
  // With no duration the rate counts as infinite, so any text long enough to be judged is reported
  // as too fast. Otherwise 300 characters in 5 s make 60 per second.
  const float per_second = seconds > 0 ? static_cast<float>(chars) / static_cast<float>(seconds)
                                       : std::numeric_limits<float>::infinity();
  if (per_second > kLoopGuardMaxCharsPerSecond) return TooFast{chars, per_second};
  return std::nullopt;
}

std::string loop_guard_message(const LoopGuardReason& reason, double seconds) {
  if (const auto* repeated = std::get_if<Repeated>(&reason)) {
    return fmt::format(
        "Loop guard: shortened-window segment ({:.2f}s) repeats a {}-word block {} times back to back; re-decoding "
        "with the full window",
        seconds, repeated->phrase_words, repeated->repeats);
  }
  // Anything that is not Repeated must be TooFast here; std::get would throw for a further kind of
  // reason.
  const auto& fast = std::get<TooFast>(reason);
  return fmt::format(
      "Loop guard: shortened-window segment ({:.2f}s, {} chars, {:.1f} chars/s > {:.1f} chars/s); re-decoding with "
      "the full window",
      seconds, fast.chars, fast.per_second, kLoopGuardMaxCharsPerSecond);
}

std::string panic_message(const std::exception_ptr& failure) {
  try {
    // Rethrowing is the way to reach the exception's type. A null pointer must not be rethrown, so
    // it skips the handlers and ends in the fallback text.
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (const char* text) {
    return text;
  } catch (const std::string& text) {
    return text;
  } catch (...) {
  }
  return "unknown panic";
}

Result<BackendChoice> backend_for_device(std::uint64_t index, const std::vector<transcribe_cpp::Device>& devices) {
  const auto device = std::ranges::find_if(devices, [&](const transcribe_cpp::Device& d) {
    // Negative indices are ruled out before the cast, which would turn -1 into a huge unsigned
    // number. The match is on the device's own index, not its place in the list.
    return d.index >= 0 && static_cast<std::uint64_t>(d.index) == index;
  });
  if (device == devices.end()) return fail(fmt::format("No compute device with index {} (see --list-devices)", index));
  const auto gpu = static_cast<std::int32_t>(device->index);
  // The CPU choice carries 0 instead of the device's index; the GPU kinds below pass theirs on.
  if (device->backend == "cpu") return BackendChoice{transcribe_cpp::Backend::Cpu, 0};
  if (device->backend == "cuda") return BackendChoice{transcribe_cpp::Backend::Cuda, gpu};
  if (device->backend == "metal") return BackendChoice{transcribe_cpp::Backend::Metal, gpu};
  if (device->backend == "vulkan") return BackendChoice{transcribe_cpp::Backend::Vulkan, gpu};
  return fail(fmt::format("Device index {} has kind '{}', which cannot host a model", index, device->backend));
}

// Builds one bracketed line: the items en and de give ["en", "de"], an empty list gives []. Quotes
// inside an item are not escaped, so the result suits a log rather than a parser.
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) out += fmt::format("{}\"{}\"", i == 0 ? "" : ", ", items[i]);
  return out + "]";
}

Result<std::vector<float>> read_wav_samples(const std::filesystem::path& path) {
  return audio_toolkit::read_wav_samples(path, pipeline::kMaxRecognitionSamples);
}

}  // namespace parlavo::transcription
