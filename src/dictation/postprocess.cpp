/*
 * Takes a transcript to the text that gets pasted: Chinese script conversion, then the optional
 * refinement by the hosted service, then the snippet block. `post_process_transcript` drives the
 * steps; it builds one request, runs it through `refine_with_timeout` and repeats it once after a
 * failure. When refinement gives nothing usable, the converted text stands, so a dictation is lost
 * only to a cancel, which shows as an empty optional. The request runs on the executor while the
 * calling thread polls for cancel and deadline, the two sharing an atomic flag.
 */
#include "dictation/postprocess.hpp"

#include <opencc.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>

#include "audio_toolkit/audio/duration_text.hpp"
#include "dictation/log_targets.hpp"
#include "hosted/polish_watch.hpp"
#include "pipeline/custom_words.hpp"
#include "prompt/voice_styles.hpp"
#include "runtime/executor.hpp"
#include "runtime/log.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace parlavo::dictation {

namespace {

// Has to list every id `prompt_id_for` can return; a request with an id missing here is skipped
// without being sent.
constexpr std::array<std::string_view, 4> kPromptIds{"diktat_cleanup", "diktat_poliert", "diktat_cleanup_en",
                                                     "diktat_poliert_en"};
// Longest single wait for the answer, and so roughly the longest time a cancel goes unnoticed.
constexpr std::chrono::milliseconds kCancelPoll{25};
constexpr std::chrono::seconds kSignInNoticeGap{1800};
// Characters covered by the configured timeout alone; each one beyond them adds `kPerExtraChar`.
constexpr std::size_t kFreeChars = 800;
constexpr std::chrono::milliseconds kPerExtraChar{4};
constexpr std::size_t kMaxTermChars = 80;

// `opencc_t` is a plain `void*`, so the handle needs its own deleter to be closed on every return
// path.
struct OpenccCloser {
  void operator()(void* handle) const { opencc_close(static_cast<opencc_t>(handle)); }
};

bool is_english(std::string_view language) {
  if (language.empty() || language == "auto") return false;
  // Only the primary subtag counts, in either case: "EN-us" and "en_GB" give "en" and match, while
  // "eng" fails on its length.
  const auto primary = language.substr(0, language.find_first_of("-_"));
  return primary.size() == 2 && (primary[0] | 0x20) == 'e' && (primary[1] | 0x20) == 'n';
}

std::uint64_t elapsed_whole_ms(std::chrono::steady_clock::duration elapsed) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
  // A negative count would wrap to a huge number in the unsigned result, hence the floor of zero.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string duration_text(std::chrono::steady_clock::duration elapsed) {
  return audio_toolkit::compact_duration(std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed));
}

// The block goes before or after the text, on its own line.
std::string join_snippet(const std::string& text, const pipeline::SnippetUse& snippet) {
  // Dereferences the block unchecked; the caller makes sure there is one.
  return snippet.block_first ? *snippet.block + "\n" + text : text + "\n" + *snippet.block;
}

void raise_fallback_notice(PostProcessServices& services) {
  if (!services.raise_notice) return;
  recording::Notice notice;
  notice.level = recording::NoticeLevel::Warning;
  notice.title_key = "notice.postProcessFallbackTitle";
  notice.body_key = "notice.postProcessFallback";
  services.raise_notice(std::move(notice));
}

void note_no_cleanup(hosted::HostedError error) {
  actions_log()->info("polish watch: no cleanup ({})", hosted::label(error));
}

}  // namespace

// Tells the user to sign in at most once per `kSignInNoticeGap`. After a notice at 0 s, a refusal
// at 1799 s stays silent and does not restart the gap, and one at 1800 s notifies again. A clock
// reading before the last notice counts as inside the gap.
void CleanupNoticeThrottle::notify_cleanup_refused(hosted::HostedError error,
                                                   const std::function<void()>& sign_in_required) {
  if (error != hosted::HostedError::not_signed_in) return;
  {
    std::lock_guard lock(mutex_);
    const auto now = clock_->now();
    if (last_ && last_->first == error && (now < last_->second || now - last_->second < kSignInNoticeGap)) return;
    // Recorded under the same lock as the check, so of two threads refused at once only one
    // notifies. The callback runs after the lock is released and may therefore call back in here.
    last_ = {error, now};
  }
  if (sign_in_required) sign_in_required();
}

// Converts only for the exact tags "zh-Hans" (to Simplified) and "zh-Hant" (to Traditional, Taiwan
// standard). Any other language, and any OpenCC failure, returns the text unchanged, so callers
// need no error path.
std::string convert_chinese_script(std::string_view text, std::string_view effective_language) {
  const char* config = nullptr;
  if (effective_language == "zh-Hans") config = "tw2sp.json";
  if (effective_language == "zh-Hant") config = "s2tw.json";
  if (config == nullptr) {
    actions_log()->debug("effective language is not Simplified or Traditional Chinese; skipping conversion");
    return std::string(text);
  }
  actions_log()->debug("Starting Chinese variant conversion using OpenCC for language: {}", effective_language);
  opencc_t raw = opencc_open(config);
  // OpenCC reports a failed open as -1 rather than null, so the check must come before the handle
  // goes to its owner.
  if (raw == reinterpret_cast<opencc_t>(-1)) {
    actions_log()->error("Failed to initialize OpenCC converter: {}. Falling back to original transcription.",
                         opencc_error());
    return std::string(text);
  }
  std::unique_ptr<void, OpenccCloser> converter(raw);
  char* converted = opencc_convert_utf8(raw, text.data(), text.size());
  if (converted == nullptr) {
    actions_log()->error("Failed to initialize OpenCC converter: {}. Falling back to original transcription.",
                         opencc_error());
    return std::string(text);
  }
  // The result buffer belongs to OpenCC: it is copied first and then released with the library's
  // own function.
  std::string out(converted);
  opencc_convert_utf8_free(converted);
  actions_log()->debug("OpenCC translation completed. Input length: {}, Output length: {}", text.size(), out.size());
  return out;
}

// The dictation's own language decides when it is not blank, otherwise the effective one. With "
// en-GB " and the Stark baseline the result is "diktat_poliert_en"; with neither language known it
// is "diktat_poliert".
std::string prompt_id_for(settings::PostProcessBaseline baseline, const std::optional<std::string>& language,
                          std::string_view effective_language) {
  std::string_view prompt_language = language ? text::trim(*language) : std::string_view();
  if (prompt_language.empty()) prompt_language = text::trim(effective_language);
  const bool english = is_english(prompt_language);
  if (baseline == settings::PostProcessBaseline::Stark) return english ? "diktat_poliert_en" : "diktat_poliert";
  return english ? "diktat_cleanup_en" : "diktat_cleanup";
}

// Zero seconds means no limit at all. Otherwise long texts get more time: 10 s with 1300
// characters is 500 over the free 800, so 2000 ms are added and the limit is 12 s.
std::optional<std::chrono::milliseconds> refine_time_limit(std::uint64_t timeout_secs, std::size_t chars) {
  if (timeout_secs == 0) return std::nullopt;
  const std::size_t extra = chars > kFreeChars ? chars - kFreeChars : 0;
  return std::chrono::seconds(timeout_secs) + kPerExtraChar * static_cast<std::int64_t>(extra);
}

// Goes through the text by code point, since the characters concerned take several bytes in UTF-8.
// Zero-width characters vanish, the non-breaking hyphen and the en and em dashes become "-", and
// the no-break space becomes a plain one. No replacement is longer than what it replaces.
std::string normalise_refined(std::string_view input) {
  std::string out;
  out.reserve(input.size());
  std::size_t pos = 0;
  while (pos < input.size()) {
    const char32_t c = text::decode_next(input, pos);
    switch (c) {
      case U'\u200B':
      case U'\u200C':
      case U'\u200D':
      case U'\uFEFF':
        break;
      case U'\u2011':
      case U'\u2013':
      case U'\u2014':
        out.push_back('-');
        break;
      case U'\u00A0':
        out.push_back(' ');
        break;
      default:
        text::append_utf8(out, c);
    }
  }
  return out;
}

hosted::refine_client::RefineRequest build_refine_request(const std::optional<std::string>& dictation_id,
                                                          std::string_view text, std::string_view prompt_id,
                                                          const std::optional<std::string>& app_context,
                                                          const settings::AppSettings& settings) {
  hosted::refine_client::RefineRequest request;
  request.transcript = std::string(text);
  request.prompt_id = std::string(prompt_id);
  request.dictation_id = dictation_id;
  std::string app(app_context ? text::trim(*app_context) : std::string_view());
  // Stands in for a missing or blank app name during the style lookup.
  if (app.empty()) app = "unbekannt";
  if (const auto* style = prompt::style_for_app(app)) {
    // A style applies only when the settings hold an enabled entry with its id; otherwise variant,
    // addendum and app all stay unset.
    const auto entry = std::ranges::find_if(
        settings.voice_styles, [&](const settings::VoiceStyle& v) { return v.id == style->id && v.enabled; });
    if (entry != settings.voice_styles.end()) {
      request.style_variant = std::string(prompt::resolve_variant_id(*style, entry->variant).id);
      const auto addendum = text::trim(entry->addendum);
      if (!addendum.empty()) request.addendum = std::string(addendum);
      // Set only here, so an app name is sent only together with a style that applies to it.
      request.app = app;
    }
  }
  // Terms are measured in characters, not bytes; one of exactly 80 is kept, a longer one is left
  // out and the rest still go.
  for (auto& term : prompt::term_list(pipeline::collect_custom_words(settings)))
    if (text::char_count(term) <= kMaxTermChars) request.terms.push_back(std::move(term));
  actions_log()->info("Post-processing app context: {}", request.app.value_or("<not sent>"));
  return request;
}

// An empty optional means cancelled and nothing else. Blank text or an unknown prompt id gives
// `Skipped` before any work is queued, a missing sign-in gives `NotAvailable`, and every other
// error, a timeout included, gives `RefineFailed`, the one outcome the caller tries again.
std::optional<RefineOutcome> refine_with_timeout(const hosted::refine_client::RefineRequest& request,
                                                 std::optional<std::chrono::milliseconds> limit,
                                                 PostProcessServices& services,
                                                 const std::function<bool()>& cancelled) {
  if (text::trim(request.transcript).empty()) {
    actions_log()->debug("Post-processing skipped because the transcription is empty");
    return Skipped{};
  }
  if (std::ranges::find(kPromptIds, request.prompt_id) == kPromptIds.end()) {
    actions_log()->debug("Post-processing skipped because prompt '{}' was not found", request.prompt_id);
    return Skipped{};
  }
  const auto started = std::chrono::steady_clock::now();
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // The task holds its own copies of the function, the request and the flag, because it may still
  // be running after this call has given up on it.
  auto answer = services.executor->submit_blocking(
      [refine = services.refine, request, cancel] { return refine(request, cancel); });
  const auto deadline = limit ? std::optional(started + *limit) : std::nullopt;
  // Preset to a timeout, so leaving the loop at the deadline needs no further assignment.
  std::expected<hosted::refine_client::Answer, hosted::HostedError> result =
      std::unexpected(hosted::HostedError::timed_out);
  for (;;) {
    // Asked before the deadline and the answer, so a cancel wins when they coincide in one round.
    if (cancelled && cancelled()) {
      cancel->store(true);
      return std::nullopt;
    }
    auto wait = kCancelPoll;
    if (deadline) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= *deadline) {
        cancel->store(true);
        break;
      }
      // With 60 ms left the waits are 25, 25 and 10 ms. Rounding up turns a rest of 0.4 ms into 1
      // ms; rounding down would give zero and spin.
      wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(*deadline - now));
    }
    if (answer.wait_for(wait) == std::future_status::ready) {
      result = answer.get();
      break;
    }
  }
  const auto elapsed_ms = elapsed_whole_ms(std::chrono::steady_clock::now() - started);
  if (!result) {
    // Kept apart from the other errors because a second attempt would not help until the user
    // signs in.
    if (result.error() == hosted::HostedError::not_signed_in) {
      actions_log()->warn("Cleanup not available: {}", hosted::label(result.error()));
      return NotAvailable{result.error()};
    }
    actions_log()->warn("Cleanup failed after {}ms: {}", elapsed_ms, hosted::label(result.error()));
    return RefineFailed{result.error()};
  }
  auto normalised = normalise_refined(result->text);
  actions_log()->debug("Cleanup succeeded in {}ms. Output length: {} chars", elapsed_ms, text::char_count(normalised));
  return Refined{std::move(normalised), result->refined_by};
}

std::optional<PostProcessResult> post_process_transcript(const PostProcessInput& input,
                                                         const settings::AppSettings& settings,
                                                         std::string_view effective_language,
                                                         PostProcessServices& services,
                                                         CleanupNoticeThrottle& throttle,
                                                         const std::function<bool()>& cancelled) {
  const bool refine = input.refinement_wanted && settings.post_process_enabled;
  // Runs even without refinement, so the script matches the chosen language either way.
  const std::string working = convert_chinese_script(input.text, effective_language);
  const std::string prompt_id = prompt_id_for(settings.post_process_baseline, input.language, effective_language);

  PostProcessResult result;
  result.text = working;
  if (!refine) {
    // Set only when the conversion changed something, so an untouched transcript does not count as
    // processed.
    if (working != input.text) result.post_processed_text = working;
  } else {
    const auto started = std::chrono::steady_clock::now();
    const auto request = build_refine_request(input.dictation_id, working, prompt_id, input.app_context, settings);
    const auto limit = refine_time_limit(settings.post_process_timeout_secs, text::char_count(working));
    auto outcome = refine_with_timeout(request, limit, services, cancelled);
    if (!outcome) return std::nullopt;
    // The second attempt gets the same request and a fresh full limit, so with a limit of 12 s the
    // user may wait up to about 24 s.
    if (std::holds_alternative<RefineFailed>(*outcome)) {
      actions_log()->warn(
          "Post-processing came back empty after {} — one more attempt before falling back to the raw transcript",
          duration_text(std::chrono::steady_clock::now() - started));
      outcome = refine_with_timeout(request, limit, services, cancelled);
      if (!outcome) return std::nullopt;
    }
    const auto elapsed = std::chrono::steady_clock::now() - started;
    result.post_process_duration_ms = elapsed_whole_ms(elapsed);
    std::optional<Refined> answer;
    if (const auto* failed = std::get_if<RefineFailed>(&*outcome)) {
      actions_log()->warn("Post-processing failed twice in {}. Pasting the raw transcript and saying so.",
                          duration_text(elapsed));
      note_no_cleanup(failed->error);
      raise_fallback_notice(services);
    } else if (const auto* refused = std::get_if<NotAvailable>(&*outcome)) {
      note_no_cleanup(refused->error);
      throttle.notify_cleanup_refused(refused->error, services.sign_in_required);
    } else if (auto* refined = std::get_if<Refined>(&*outcome)) {
      // Without a gate every answer passes. Any verdict but `Pass` keeps the unrefined text, and
      // only `Broken` also raises the notice. A `Skipped` outcome matches none of these branches
      // and ends silently.
      const GateVerdict verdict = services.gate ? services.gate(working, refined->text) : GateVerdict::Pass;
      if (verdict == GateVerdict::Pass) answer = std::move(*refined);
      if (verdict == GateVerdict::Broken) raise_fallback_notice(services);
    }
    actions_log()->info("Cleanup finished in {} ({})", duration_text(elapsed),
                        answer ? "text replaced" : "no result, raw transcript kept");
    if (answer) {
      if (answer->text != input.text)
        actions_log()->info(
            "{}", hosted::polish_watch::assess(input.text, answer->text,
                                               settings.custom_filler_words.value_or(std::vector<std::string>{})));
      result.text = answer->text;
      result.post_processed_text = answer->text;
      result.post_process_prompt = prompt_id;
      result.refined_by = answer->refined_by;
    }
  }
  // Joined last, so the block is neither sent for refinement nor altered by it. The joined text
  // also replaces `post_processed_text`, which is thereby set even when no refinement ran.
  if (input.snippet && input.snippet->block) {
    result.text = join_snippet(result.text, *input.snippet);
    result.post_processed_text = result.text;
  }
  return result;
}

}  // namespace parlavo::dictation
