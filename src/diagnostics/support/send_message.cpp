/*
 * Takes a support request from JSON to a sent message. The from_json overloads throw on malformed
 * input; send_message looks up the chosen history entry, attaches its texts and, if wanted, its
 * recording, fills in the other fields and hands the message to send(). A chosen dictation or
 * recording that cannot be had ends the command before anything is sent, whereas a log that cannot
 * be had is just left out.
 */
#include "diagnostics/support/send_message.hpp"

#include <stdexcept>

#include "diagnostics/crash/report.hpp"
#include "diagnostics/file_write.hpp"
#include "diagnostics/support/log_tail.hpp"
#include "runtime/file_io.hpp"
#include "runtime/log.hpp"
#include "text/unicode.hpp"

namespace parlavo::diagnostics::support {

// nlohmann::json finds these overloads by argument-dependent lookup. The choice is assigned only
// after both values pass their type checks, so a throw from those checks leaves it as it was.
void from_json(const nlohmann::json& json, DictationChoice& choice) {
  if (json.is_array()) {
    if (json.size() != 2 || !json[0].is_number_integer() || !json[1].is_boolean()) {
      throw std::invalid_argument("expected [id, include_audio]");
    }
    choice = {json[0].get<std::int64_t>(), json[1].get<bool>()};
    return;
  }
  if (!json.is_object()) throw std::invalid_argument("expected struct DictationChoice");
  const auto id = json.find("id");
  const auto audio = json.find("include_audio");
  if (id == json.end()) throw std::invalid_argument("missing field `id`");
  if (audio == json.end()) throw std::invalid_argument("missing field `include_audio`");
  if (!id->is_number_integer()) throw std::invalid_argument("invalid type for `id`, expected i64");
  if (!audio->is_boolean()) throw std::invalid_argument("invalid type for `include_audio`, expected a boolean");
  choice = {id->get<std::int64_t>(), audio->get<bool>()};
}

void from_json(const nlohmann::json& json, MessageKind& kind) {
  if (json.is_string()) {
    for (const auto candidate : {MessageKind::support, MessageKind::feedback, MessageKind::crash}) {
      // The names come from word(), so reading and to_json stay in step; a new enumerator must
      // also join the list in this loop.
      if (json.get<std::string>() == word(candidate)) {
        kind = candidate;
        return;
      }
    }
  }
  throw std::invalid_argument("unknown variant, expected one of `support`, `feedback`, `crash`");
}

DictationAttachment attachment_of(const history::HistoryEntry& entry) {
  DictationAttachment out;
  out.raw = cut_plain(entry.transcription_text, kMaxDictationChars);
  // The raw transcript stands in when the polished text was reverted, is absent or is only white
  // space; text then equals raw, already cut to the limit.
  const bool use_raw = entry.polish_reverted || !entry.post_processed_text ||
                       text::trim(*entry.post_processed_text).empty();
  out.text = use_raw ? out.raw : cut_plain(*entry.post_processed_text, kMaxDictationChars);
  out.app = entry.app_context;
  out.duration_ms = entry.duration_ms;
  return out;
}

namespace {

// The recording's bytes in Base64, or the label that ends the command.
std::expected<std::string, std::string> recording_of(const history::HistoryManager& history,
                                                     const history::HistoryEntry& entry) {
  const auto logger = log::get(kLogTarget);
  if (!entry.audio_available) return std::unexpected("audio_gone");
  // Only a plain name addresses a file in the recordings folder.
  if (!crash::is_plain_id(entry.file_name)) return std::unexpected("audio_gone");
  const auto path = history.recordings_dir() / entry.file_name;
  // Judged by its size before anything is read, and read no further than
  // the limit.
  auto bytes = runtime::read_regular_file(path, kMaxRecordingBytes);
  if (!bytes) {
    // Only the size refusal has its own label. A missing file and a failed read both end as
    // "audio_gone" and differ just in the log line.
    if (bytes.error().refusal == runtime::ReadRefusal::TooLarge) return std::unexpected("audio_too_long");
    const bool missing = bytes.error().refusal == runtime::ReadRefusal::Missing;
    logger->warn("support: the recording of entry {} could not be read: {}", entry.id,
                 missing ? std::string("no such file") : bytes.error().reason);
    return std::unexpected("audio_gone");
  }
  // A recording right at the limit of 8,388,608 bytes becomes 11,184,812 characters.
  return base64_encode(*bytes);
}

}  // namespace

SendOutcome send_message(const SendMessageContext& context, const SendMessageRequest& request) {
  std::optional<DictationAttachment> attachment;
  if (request.dictation) {
    const auto found = context.history.get_entry_by_id(request.dictation->id);
    if (!found) {
      log::get(kLogTarget)->warn("support: history entry {} could not be read: {}", request.dictation->id,
                                 found.error().message);
      return std::unexpected("dictation_gone");
    }
    // There are two levels: found holds an error when the lookup failed, and an empty optional
    // when it gave no entry. Both end with the same label, but only the error is logged.
    if (!*found) return std::unexpected("dictation_gone");
    // Refers into found, which therefore has to live as long as entry is used.
    const auto& entry = **found;
    attachment = attachment_of(entry);
    if (request.dictation->include_audio) {
      auto audio = recording_of(context.history, entry);
      // The message is not sent without the recording the user asked for; the label from
      // recording_of goes out unchanged.
      if (!audio) return std::unexpected(audio.error());
      attachment->audio = std::move(*audio);
    }
  }
  SupportMessage message;
  message.kind = request.kind;
  // Trimmed here, so a body of white space alone reaches send() empty and is refused there.
  message.body = std::string(text::trim(request.body));
  message.app_version = context.app_version;
  message.os = os_text();
  message.locale = locale_of(context.app_language);
  if (request.include_log) message.log = read_log_tail(context.log_dir);
  message.dictation = std::move(attachment);
  return send(context.account, message);
}

}  // namespace parlavo::diagnostics::support
