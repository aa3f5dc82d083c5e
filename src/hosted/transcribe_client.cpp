/*
 * Sends a recording to the service as one multipart request and turns the answer into a cleaned
 * transcript. `transcribe` checks the mode and the length, builds the whole body up front, then
 * runs the network call on the executor under a deadline. Inside that call `attempt` makes one
 * request with a given token and sorts the result into an answer or an error kind. Errors after
 * the mode check meet in one local function that logs, counts and returns Failed. The remaining
 * functions keep no state and supply the WAV bytes, hints, form parts and answer parsing.
 */
#include "hosted/transcribe_client.hpp"

#include <spdlog/spdlog.h>

#include <cmath>
#include <cstring>

#include "hosted/strict_json.hpp"
#include "pipeline/custom_words.hpp"
#include "pipeline/language_guess.hpp"
#include "pipeline/text_cleanup.hpp"
#include "runtime/log.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace parlavo::hosted::transcribe_client {

namespace {

constexpr std::string_view kLabel = "hosted recognition";

std::shared_ptr<spdlog::logger> logger() { return log::get("parlavo_app_lib::transcribe_client"); }

// Low byte first, as WAV wants it: 16000 (0x3E80) is written as 80 3E 00 00.
void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}
void put_u16(std::string& out, std::uint16_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>(value >> 8));
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

bool two_lower_letters(std::string_view language) {
  return language.size() == 2 && language[0] >= 'a' && language[0] <= 'z' && language[1] >= 'a' && language[1] <= 'z';
}

// Decodes code points instead of testing bytes, because U+0080 to U+009F take two bytes in UTF-8
// and their second byte also occurs inside ordinary letters.
bool holds_control(std::string_view value) {
  std::size_t pos = 0;
  while (pos < value.size()) {
    if (is_control(text::decode_next(value, pos))) return true;
  }
  return false;
}

// Pieces of a word split at white space and commas, empty ones dropped.
std::vector<std::string> pieces_of(std::string_view word) {
  std::vector<std::string> pieces;
  std::string current;
  std::size_t pos = 0;
  while (pos < word.size()) {
    // Decoding moves `pos` on, so the start is kept to copy the character's original bytes.
    std::size_t start = pos;
    char32_t c = text::decode_next(word, pos);
    if (c == U',' || text::is_white_space(c)) {
      if (!current.empty()) pieces.push_back(std::move(current));
      // A moved-from string has an unspecified value; clearing it makes the next piece start
      // empty.
      current.clear();
    } else {
      current.append(word.substr(start, pos - start));
    }
  }
  if (!current.empty()) pieces.push_back(std::move(current));
  return pieces;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (auto byte : bytes) {
    out.push_back(kDigits[byte >> 4]);
    out.push_back(kDigits[byte & 0xF]);
  }
  return out;
}

std::expected<Answer, HostedError> attempt(http::Client& client, const std::string& url,
                                           const std::string& boundary, const std::string& body,
                                           std::chrono::milliseconds limit, const CancelFlag& cancel,
                                           std::uint64_t duration_ms, const std::string& token) {
  http::Request request;
  request.method = "POST";
  request.url = url;
  // Copied, not moved, so that the caller's body stays whole for a further attempt with another
  // token.
  request.body = body;
  request.content_type = "multipart/form-data; boundary=" + boundary;
  request.timeout = limit;
  request.cancel = cancel;
  auto answer = send_with_token(client, std::move(request), token);
  if (!answer) {
    // A cancelled request returns the same error but is not logged as a service that could not be
    // reached.
    if (!answer.error().cancelled)
      logger()->warn("hosted recognition: the service could not be reached (timeout: {}, {} ms of audio)",
                     answer.error().timed_out, duration_ms);
    return std::unexpected(HostedError::unreachable);
  }
  if (answer->status < 200 || answer->status > 299) {
    logger()->warn("hosted recognition: the service answered {}", answer->status);
    return std::unexpected(kind_of_status(answer->status));
  }
  // A body over the client's size limit is not parsed at all and counts as unreadable.
  auto parsed = answer->body_too_large ? std::nullopt : parse_answer(answer->body);
  if (!parsed) {
    logger()->warn("hosted recognition: the service answered something unreadable");
    return std::unexpected(HostedError::unreachable);
  }
  // White space alone counts as no text, so a blank answer ends as a failure and not as an empty
  // transcript.
  if (text::trim(parsed->text).empty()) return std::unexpected(HostedError::empty);
  return *parsed;
}

}  // namespace

std::int16_t to_pcm16(float sample) {
  if (std::isnan(sample)) return 0;
  double scaled = std::clamp(static_cast<double>(sample) * 32767.0, -32768.0, 32767.0);
  return static_cast<std::int16_t>(std::trunc(scaled));
}

// Mono, 16 bits, 16 kHz, hence 32000 bytes a second and 2 bytes a frame. The RIFF size leaves out
// its own first 8 bytes, so it is the data size plus 36. One second of 16000 samples has 32000
// data bytes, a RIFF size of 32036 and 32044 bytes in all.
std::string encode_wav(std::span<const float> samples) {
  std::uint64_t data_size = 2 * static_cast<std::uint64_t>(samples.size());
  std::string out;
  out.reserve(44 + data_size);
  out += "RIFF";
  put_u32(out, data_size + 36 > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(data_size + 36));
  out += "WAVEfmt ";
  put_u32(out, 16);
  put_u16(out, 1);
  put_u16(out, 1);
  put_u32(out, 16'000);
  put_u32(out, 32'000);
  put_u16(out, 2);
  put_u16(out, 16);
  out += "data";
  put_u32(out, static_cast<std::uint32_t>(data_size & 0xFFFFFFFFull));
  for (float sample : samples) put_u16(out, static_cast<std::uint16_t>(to_pcm16(sample)));
  return out;
}

// The integer division drops a started second: 40000 samples count as 2 s and add 500 ms, which
// makes 5.5 s with a base of 5 s.
std::chrono::milliseconds deadline_for(std::size_t samples, std::chrono::milliseconds base) {
  return base + std::chrono::milliseconds(250 * (samples / kSampleRate));
}

bool usable_hint(std::string_view word) {
  if (text::trim(word).empty() || text::char_count(word) > kMaxHintChars) return false;
  std::size_t pos = 0;
  while (pos < word.size()) {
    char32_t c = text::decode_next(word, pos);
    if (c == U',' || is_control(c)) return false;
  }
  return true;
}

// Two passes, so that whole words take the places before any piece does. "Foo, Bar" is unusable
// for its comma and yields "Foo" and "Bar" in the second pass. The lookup in `common` is in lower
// case, while the comparison with hints already taken is exact, so "Foo" and "foo" can both enter.
std::vector<std::string> select_hints(const std::vector<std::string>& words, const pipeline::WordSet& common) {
  std::vector<std::string> hints;
  for (const auto& word : words) {
    if (hints.size() == kMaxHints) return hints;
    if (usable_hint(word)) hints.push_back(word);
  }
  for (const auto& word : words) {
    if (usable_hint(word)) continue;
    for (auto& piece : pieces_of(word)) {
      if (hints.size() == kMaxHints) return hints;
      if (!usable_hint(piece) || common.contains(text::to_lower(piece))) continue;
      if (std::find(hints.begin(), hints.end(), piece) != hints.end()) continue;
      hints.push_back(std::move(piece));
    }
  }
  return hints;
}

// Name and value are written as they are, without escaping. The part ends with a line break, so
// the next boundary can follow directly.
void multipart_text_part(std::string_view boundary, std::string_view name, std::string_view value, std::string& body) {
  body += "--";
  body += boundary;
  body += "\r\nContent-Disposition: form-data; name=\"";
  body += name;
  body += "\"\r\n\r\n";
  body += value;
  body += "\r\n";
}

std::optional<Answer> parse_answer(std::string_view body) {
  auto document = parse_strict(body);
  if (!document || !document->is_object()) return std::nullopt;
  auto text = document->find("text");
  if (text == document->end() || !text->is_string()) return std::nullopt;
  Answer answer{text->get<std::string>(), {}, {}};
  // Optional members must be strings when present.
  for (auto [key, slot] : {std::pair{"dictation_id", &answer.dictation_id},
                           std::pair{"detected_language", &answer.detected_language}}) {
    auto it = document->find(key);
    if (it == document->end()) continue;
    if (!it->is_string()) return std::nullopt;
    *slot = it->get<std::string>();
  }
  return answer;
}

HostedOutcome transcribe(const ServiceContext& context, std::span<const float> samples,
                         std::optional<std::string> supersedes_dictation_id, const Options& options) {
  const auto settings = context.settings();
  // Leaves before anything is logged or counted, as local mode is a choice and not a failed
  // upload.
  if (settings.recognition_mode == settings::RecognitionMode::Local) return Failed{};
  const auto started = context.clock->now();
  const auto custom = context.custom_words->for_settings(settings);
  const auto& words = custom->words;
  // Multiplying first keeps the milliseconds: 8000 samples give 500. Both limits are inclusive:
  // 3200 samples (200 ms) pass, 3199 (199 ms) do not.
  const std::uint64_t duration_ms = samples.size() * 1000 / kSampleRate;

  auto fail = [&](HostedError kind) -> HostedOutcome {
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(context.clock->now() - started).count();
    logger()->warn("Hosted recognition failed after {}ms ({}); recognising locally instead", elapsed, label(kind));
    context.failures->record(kUploadFailed);
    return Failed{};
  };
  auto refuse = [&](HostedError kind) {
    logger()->warn("hosted recognition: refused here rather than there ({}, {} ms of audio)", label(kind),
                   duration_ms);
    return fail(kind);
  };
  if (duration_ms > kMaxDurationMs) return refuse(HostedError::audio_too_long);
  if (duration_ms < kMinDurationMs) return refuse(HostedError::audio_too_short);

  const auto& lexicons = context.lexicons->dictionary_lexicons();
  const auto hints = select_hints(words, lexicons.all_words());
  const std::string boundary = "parlavo" + hex(context.random->next(16));
  std::string body;
  body += "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"dictation.wav\"\r\n";
  body += "Content-Type: audio/wav\r\n\r\n";
  body += encode_wav(samples);
  body += "\r\n";
  if (two_lower_letters(settings.selected_language))
    multipart_text_part(boundary, "language", settings.selected_language, body);
  for (const auto& hint : hints) multipart_text_part(boundary, "context_bias", hint, body);
  if (supersedes_dictation_id) {
    if (holds_control(*supersedes_dictation_id))
      logger()->warn("hosted recognition: the id of the replaced dictation holds a control character; it is not sent");
    else
      multipart_text_part(boundary, "supersedes_dictation_id", *supersedes_dictation_id, body);
  }
  body += "--" + boundary + "--\r\n";
  // Measured on the finished body, since hints and part heads count too. A recording of 300 s
  // takes 9,600,044 bytes as WAV, which leaves almost 3 MB of the 12,582,912 for the rest.
  if (body.size() > kMaxBodyBytes) return refuse(HostedError::audio_too_large);

  logger()->debug("hosted recognition: {} ms of audio, {} of {} dictionary hints", duration_ms, hints.size(),
                  words.size());
  auto account = context.account;
  const auto limit = context.request_limit;
  // The call owns what it captures and refers to nothing in this function's frame. The body is
  // moved in, so it must not be read here afterwards.
  auto call = [account, limit, boundary, body = std::move(body), duration_ms](CancelFlag cancel) {
    auto client = service_http_client(*account);
    if (!client) return std::expected<Answer, HostedError>(std::unexpected(client.error()));
    auto url = service_address(*account, "/v1/transcribe");
    if (!url) return std::expected<Answer, HostedError>(std::unexpected(url.error()));
    // Only the token changes between runs; client, address and body are prepared once and shared
    // by reference while the call lasts.
    std::function<std::expected<Answer, HostedError>(const std::string&)> once = [&](const std::string& token) {
      return attempt(**client, *url, boundary, body, limit, cancel, duration_ms, token);
    };
    return authenticated_call<Answer>(*account, kLabel, once);
  };
  auto answer = within_deadline<Answer>(*context.executor, deadline_for(samples.size(), options.deadline_base),
                                        std::move(call));
  if (!answer) return fail(answer.error());

  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(context.clock->now() - started).count();
  logger()->debug("Hosted recognition succeeded in {}ms: {} chars", elapsed, text::char_count(answer->text));
  // The language comes first because it selects the known words for the clean-up. It reads the
  // answer's strings in place, so they may be moved out only below.
  auto language = pipeline::language_guess::guess(
      lexicons, answer->detected_language ? std::optional<std::string_view>(*answer->detected_language) : std::nullopt,
      answer->text);
  // The clean-up reads the settings afresh.
  const auto fresh = context.settings();
  auto known = pipeline::known_words_for(lexicons, language);
  auto cleaned = pipeline::text_cleanup(answer->text, fresh, known, *context.custom_words);
  pipeline::TranscriptionOutput output;
  output.text = std::move(cleaned.text);
  output.snippet = std::move(cleaned.snippet);
  output.press_enter = cleaned.press_enter;
  output.language = std::move(language);
  output.dictation_id = std::move(answer->dictation_id);
  return Recognised{std::move(output)};
}

}  // namespace parlavo::hosted::transcribe_client
