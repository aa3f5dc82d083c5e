/*
 * Takes a finished dictation through its last steps: recording the outcome in the database,
 * delivering the text through the ports, and finding the text that a replay pastes.
 * record_dictation_outcome writes the density sample, the word counts and the history row one
 * after another, and a failure in one is logged without stopping the next. deliver_on_main_thread
 * checks for a cancel, starts the paste and leaves its result to after_the_paste, which settles
 * overlay, card and tray. The two paste callbacks share a flag that tells whether the overlay has
 * already gone. The replay side reads back the rows that the history step saved.
 */
#include "dictation/handoff.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <system_error>
#include <vector>

#include "audio_toolkit/audio/duration_text.hpp"
#include "dictation/log_targets.hpp"
#include "runtime/log.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace parlavo::dictation {

namespace {

// The number of newest rows that record_density leaves in the table after each insert.
constexpr std::int64_t kKeptSamples = 20;

// Inserts first and trims second: with 20 rows stored, the insert makes 21 and the trim removes
// the one with the lowest id. If the trim fails, the error is returned although the insert has
// run; the next trim that succeeds removes the surplus.
Status record_density(float density, history::HistoryManager& history) {
  auto connection = history.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto insert = connection->prepare("INSERT INTO thinness_samples (rate, created_at) VALUES (?1, ?2)");
  if (!insert) return std::unexpected(insert.error());
  insert->bind(1, static_cast<double>(density)).bind(2, history.now_seconds());
  if (auto done = insert->run(); !done) return done;
  // Ranked by id and not by created_at, so a clock set back cannot make the newest sample look
  // old.
  auto trim = connection->prepare(
      "DELETE FROM thinness_samples WHERE id NOT IN (SELECT id FROM thinness_samples ORDER BY id DESC LIMIT ?1)");
  if (!trim) return std::unexpected(trim.error());
  trim->bind(1, kKeptSamples);
  return trim->run();
}

Status record_word_use(const OutcomeRecord& record, history::HistoryManager& history) {
  std::vector<std::pair<std::string, std::uint32_t>> used;
  // Lowers the text once for the whole list of terms.
  const WordOccurrences occurrences(record.final_text);
  for (const auto& term : record.dictionary_terms)
    if (const auto count = occurrences.count(term); count > 0) used.emplace_back(term, count);
  // Without a match there is nothing to write, so no connection is opened.
  if (used.empty()) return {};
  auto connection = history.open_connection();
  if (!connection) return std::unexpected(connection.error());
  for (const auto& [word, count] : used) {
    // Adds to the stored total: a word with applied 4 that occurs twice in this text ends at 6.
    // Each word is written by its own statement, so an error part way returns with the earlier
    // words already sent to the database. The term is stored in its dictionary spelling, not
    // lowered.
    auto upsert = connection->prepare(
        "INSERT INTO custom_word_usage (word, applied) VALUES (?1, ?2) "
        "ON CONFLICT(word) DO UPDATE SET applied = applied + excluded.applied");
    if (!upsert) return std::unexpected(upsert.error());
    upsert->bind(1, word).bind(2, static_cast<std::int64_t>(count));
    if (auto done = upsert->run(); !done) return done;
  }
  return {};
}

// With history off, no row is written and a kept recording is deleted. With history on but audio
// retention off, the recording goes and the row is still saved under its file name;
// latest_history_entry then finds no such file and marks the audio as unavailable.
void record_history(const OutcomeRecord& record, history::HistoryManager& history) {
  if (!record.history_enabled) {
    if (record.audio_kept) discard_recording(history.recordings_dir(), record.file_name);
    return;
  }
  if (record.audio_kept && !record.audio_retention_enabled)
    discard_recording(history.recordings_dir(), record.file_name);
  // The row is kept even when the recording could not be: the pasted text
  // stays reachable from the history.
  history::NewHistoryEntry entry;
  entry.file_name = record.file_name;
  entry.transcription_text = record.recognised_text;
  entry.post_process_requested = record.refinement_wanted;
  entry.post_processed_text = record.post_processed.post_processed_text;
  entry.post_process_prompt = record.post_processed.post_process_prompt;
  entry.app_context = record.app_context;
  entry.duration_ms = record.duration_ms;
  if (record.post_processed.post_process_duration_ms)
    entry.post_process_duration_ms = static_cast<std::int64_t>(*record.post_processed.post_process_duration_ms);
  entry.transcription_model = record.model_id;
  entry.post_process_provider = record.post_processed.refined_by;
  entry.snippet = record.snippet;
  entry.dictation_id = record.dictation_id;
  if (auto saved = history.save_entry(entry); !saved) {
    actions_log()->error("Failed to save history entry: {}", saved.error().message);
    // No row names the recording now: kept, it would only take room (on a
    // full disk, the room the next row needs), reachable from nowhere.
    if (record.audio_kept && record.audio_retention_enabled) {
      // With retention off the recording was already discarded before the save, so only a retained
      // one is left to delete here.
      discard_recording(history.recordings_dir(), record.file_name);
      actions_log()->info("Deleted {}: its history entry could not be saved", record.file_name);
    }
  }
}

// In the largest unit that fits (1.2s, 85ms); a negative span reads as zero.
std::string handoff_duration(std::chrono::steady_clock::duration span) {
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(span);
  return audio_toolkit::compact_duration(std::max(nanos, std::chrono::nanoseconds{}));
}

Notice warning(std::string title_key, std::string body_key) {
  Notice notice;
  notice.level = recording::NoticeLevel::Warning;
  notice.title_key = std::move(title_key);
  notice.body_key = std::move(body_key);
  return notice;
}

}  // namespace

std::string append_trailing_space(std::string_view text, bool skip) {
  std::string out(text);
  if (out.empty() || skip) return out;
  // Decoding starts at the end of the text and goes back one whole character, so white space of
  // several bytes can be recognised too. "Hi." becomes "Hi. ", while "Hi" with a line break at its
  // end stays as it is.
  std::size_t pos = text.size();
  if (!text::is_white_space(text::decode_previous(text, pos))) out.push_back(' ');
  return out;
}

namespace {

// Full lowering, by hand for ASCII (the usual dictionary term), where the
// case mapping gives the same.
std::string lowered(std::string_view text) {
  // The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass as
  // ASCII.
  if (!std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return text::to_lower(text);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// Keeps the lowered text, so counting many words lowers it only once.
WordOccurrences::WordOccurrences(std::string_view text) : lowered_(lowered(text)) {}

// Counts whole words, ignoring case and white space around the word, without overlaps. For "art"
// in "Art, start art" the match at 0 counts, the one at 7 is rejected because a "t" stands before
// it, and the one at 11 ends the text and counts: the result is 2.
std::uint32_t WordOccurrences::count(std::string_view word) const {
  const std::string needle = lowered(text::trim(word));
  // An empty needle would match at every position without moving the search forward, so the loop
  // would not end.
  if (needle.empty()) return 0;
  // Matched on the UTF-8 bytes: a needle starts and ends on whole
  // characters, so every match is one of whole characters.
  const std::string_view haystack = lowered_;
  std::uint32_t count = 0;
  std::size_t from = 0;
  for (;;) {
    const std::size_t found = haystack.find(needle, from);
    if (found == std::string_view::npos) return count;
    std::size_t before = found;
    const bool free_before = found == 0 || !text::is_alphanumeric(text::decode_previous(haystack, before));
    std::size_t end = found + needle.size();
    // A copy, because decode_next moves the position it is given and end is still needed as the
    // place to go on from.
    std::size_t after = end;
    const bool free_after = end == haystack.size() || !text::is_alphanumeric(text::decode_next(haystack, after));
    if (free_before && free_after) {
      ++count;
      from = end;
    } else {
      // A rejected match is left by one character, not by its whole length, since a valid one may
      // overlap it. For "a-a" in "ba-a-a", the match at 1 fails because of the "b", and the one at
      // 3 counts; going on from 4 would miss it.
      std::size_t next = found;
      text::decode_next(haystack, next);  // on to the next character
      from = next;
    }
  }
}

// For a single word; each call lowers the whole text again, so for several words keep one
// WordOccurrences.
std::uint32_t count_word_occurrences(std::string_view text, std::string_view word) {
  return WordOccurrences(text).count(word);
}

void discard_recording(const std::filesystem::path& recordings_dir, std::string_view file_name) {
  const auto path = recordings_dir / std::string(file_name);
  std::error_code error;
  // The error_code overloads do not throw. exists also returns false when the check itself fails,
  // so that case ends here without a log entry, like a file that is already gone.
  if (!std::filesystem::exists(path, error)) return;
  if (std::filesystem::remove(path, error)) {
    actions_log()->debug("History is off: discarded the recording {}", file_name);
  } else {
    actions_log()->error("Failed to discard the recording {}: {}", file_name, error.message());
  }
}

// Returns the rates newest first, and fewer than limit when the table holds fewer. An error on a
// later row discards those already read and returns only the error.
Result<std::vector<float>> read_thinness_rates(const history::HistoryManager& history, std::size_t limit) {
  auto connection = history.open_connection();
  if (!connection) return std::unexpected(connection.error());
  auto query = connection->prepare(
      "SELECT rate FROM thinness_samples\n"
      "         ORDER BY id DESC\n"
      "         LIMIT ?1");
  if (!query) return std::unexpected(query.error());
  query->bind(1, static_cast<std::int64_t>(limit));
  std::vector<float> rates;
  for (;;) {
    auto row = query->step();
    if (!row) return std::unexpected(row.error());
    // No further row: this is the normal end of the loop, also for an empty table.
    if (!*row) return rates;
    auto rate = query->real("rate");
    if (!rate) return std::unexpected(rate.error());
    // record_density widened the value from float, so narrowing it again gives back the same
    // number.
    rates.push_back(static_cast<float>(*rate));
  }
}

void record_dictation_outcome(const OutcomeRecord& record, history::HistoryManager& history) {
  // The density and the word counts do not depend on history_enabled; only record_history looks at
  // that flag.
  if (record.density_sample) {
    if (auto done = record_density(*record.density_sample, history); !done)
      actions_log()->error("Failed to record the dictation density: {}", done.error().message);
  }
  // A dictation that carries a snippet adds nothing to the dictionary word counts.
  if (!record.snippet) {
    if (auto done = record_word_use(record, history); !done)
      actions_log()->error("Failed to count dictionary words: {}", done.error().message);
  }
  record_history(record, history);
}

namespace {

// Refused keys can be allowed at the next start; a key the layout lacks
// cannot be pressed by anyone, so the card names it instead of advice about
// the desktop's question; any other failure says only what happened.
Notice key_fault_notice(const delivery::PasteKeyFault& fault) {
  switch (fault.failure) {
    case delivery::PasteKeyFailure::Refused:
      return warning("notice.keysRefusedTitle", "notice.keysRefusedOnClipboard");
    case delivery::PasteKeyFailure::Missing: {
      auto notice = warning("notice.keysFailedTitle", "notice.keyMissingOnClipboard");
      // The only card here whose body needs a value: the name of the key that is missing.
      notice.values.emplace_back("key", fault.key);
      return notice;
    }
    case delivery::PasteKeyFailure::Other:
      break;
  }
  return warning("notice.keysFailedTitle", "notice.keysFailedOnClipboard");
}

// `settled`: the overlay already went when the text went into the target.
DeliveryEnd after_the_paste(const DeliveryRequest& request, DeliveryPorts& ports, const Status& pasted,
                            std::chrono::steady_clock::time_point paste_start, std::chrono::steady_clock::duration hop,
                            bool settled) {
  // Does nothing once the inserted callback has hidden the overlay, since a second call could take
  // down one that was shown in the meantime.
  const auto settle = [&](OverlayEnd end) {
    if (!settled) ports.settle_overlay(end);
  };
  DeliveryEnd end = DeliveryEnd::Pasted;
  if (pasted) {
    const auto now = std::chrono::steady_clock::now();
    // If refinement ends at 0 ms, the request is sent at 5, the job starts at 20 and the paste
    // ends at 140, this logs 140 ms in all: 5 before sending, 15 for the hop and 120 for the
    // paste.
    actions_log()->info("Post-processing to inserted text in {} (pre-paste {}, main-thread hop {}, paste {})",
                        handoff_duration(now - request.refined_at),
                        handoff_duration(request.sent_at - request.refined_at), handoff_duration(hop),
                        handoff_duration(now - paste_start));
    // With no paste method and copying on, the clipboard is where the user finds the text, so the
    // overlay says so. That state appears only if the inserted callback has not run before.
    settle(ports.paste_method_none() && ports.copy_to_clipboard() ? OverlayEnd::ShowClipboard : OverlayEnd::Hide);
  } else if (pasted.error().message == kStartMenuRefusal) {
    actions_log()->warn("Dictation not pasted: {}", pasted.error().message);
    // The history keeps the text unless it is off; a refused paste then puts
    // the text on the clipboard so it is not lost.
    std::string body = "notice.notInsertedHistory";
    // With history on, the user's clipboard is left alone, because the card can point to the
    // history. With it off, the card depends on whether the write succeeded.
    if (!request.history_enabled) {
      if (auto copied = ports.write_clipboard(request.final_text); copied) {
        body = "notice.notInsertedClipboard";
      } else {
        actions_log()->error("Failed to put the refused dictation on the clipboard: {}", copied.error().message);
        body = "notice.notInsertedLost";
      }
    }
    ports.raise_notice(warning("notice.notInsertedTitle", std::move(body)));
    settle(OverlayEnd::Hide);
    end = DeliveryEnd::Refused;
  } else if (const auto fault = ports.key_fault(pasted.error())) {
    // A key could not be sent: the text waits on the clipboard, and the card
    // says why as far as the desktop told, and what the user can do.
    actions_log()->error("Failed to paste transcription: {}", pasted.error().message);
    ports.raise_notice(key_fault_notice(*fault));
    // Calls the port directly and not through settle: the user must learn that the text is on the
    // clipboard even if the overlay was hidden before.
    ports.settle_overlay(OverlayEnd::ShowClipboard);
    end = DeliveryEnd::Failed;
  } else {
    actions_log()->error("Failed to paste transcription: {}", pasted.error().message);
    ports.raise_notice(warning("errors.pasteFailedTitle", "errors.pasteFailed"));
    settle(OverlayEnd::Hide);
    end = DeliveryEnd::Failed;
  }
  // Reached after success, refusal and failure alike, so no outcome leaves the tray in its working
  // state.
  ports.tray_idle();
  // Text that did not reach the target must not become the last delivered text or start a field
  // watch.
  if (end != DeliveryEnd::Pasted) return end;
  ports.set_last_delivered_text(request.text_to_deliver);
  // A learning copy that is absent or only white space starts no watch.
  if (request.learning_copy && !text::trim(*request.learning_copy).empty())
    ports.start_field_watch(*request.learning_copy, request.file_name);
  return end;
}

}  // namespace

// Both paste callbacks hold ports by reference, so the caller must keep it alive until the paste
// has ended; make_deliver_on_main does this by capturing it in ended. The request is copied into
// the last callback and may go when this function returns. An empty ended is allowed.
void deliver_on_main_thread(const DeliveryRequest& request, DeliveryPorts& ports,
                            std::function<void(DeliveryEnd)> ended) {
  const auto hop = std::max(std::chrono::steady_clock::now() - request.sent_at, std::chrono::steady_clock::duration{});
  // Compared here and not when the job was posted, so a cancel that came while it waited in the
  // queue still counts: a request made at generation 7 is dropped once the counter reads 8.
  // Nothing is pasted and no card is raised. The counter is not read again after this point.
  if (ports.cancel_generation() != request.generation) {
    actions_log()->debug("Transcription operation cancelled before paste");
    ports.settle_overlay(OverlayEnd::Hide);
    ports.tray_idle();
    if (ended) ended(DeliveryEnd::Cancelled);
    return;
  }
  const auto paste_start = std::chrono::steady_clock::now();
  // The working state ends when the text is in the target, not when the
  // paste's clipboard guard is over.
  auto settled = std::make_shared<bool>(false);
  // The flag is shared because both callbacks may outlive this call. If inserted has run, the
  // overlay is already hidden; if it has not, the flag is still false and after_the_paste settles
  // the overlay.
  ports.paste(
      request.text_to_deliver, request.press_enter,
      [&ports, settled] {
        *settled = true;
        ports.settle_overlay(OverlayEnd::Hide);
      },
      [request, &ports, paste_start, hop, settled, ended = std::move(ended)](Status pasted) {
        const auto end = after_the_paste(request, ports, pasted, paste_start, hop, *settled);
        if (ended) ended(end);
      });
}

// Keeps two cases apart: an error means the history could not be read, an empty optional that it
// has no row with recognised text.
Result<std::optional<history::HistoryEntry>> latest_history_entry(const history::HistoryManager& history) {
  auto connection = history.open_connection();
  if (!connection) return std::unexpected(connection.error());
  // Rows whose recognised text is empty are passed over, so an older entry with text can be the
  // one returned.
  auto query = connection->prepare(fmt::format(
      "SELECT {} FROM transcription_history WHERE transcription_text != '' ORDER BY timestamp DESC LIMIT 1",
      history::HISTORY_COLUMNS));
  if (!query) return std::unexpected(query.error());
  auto row = query->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<history::HistoryEntry>();
  auto entry = history::row_to_entry(*query);
  if (!entry) return std::unexpected(entry.error());
  std::error_code ignored;
  // Looked up on disk at each call; a check that fails counts as unavailable and does not fail the
  // read.
  entry->audio_available = std::filesystem::exists(history.recordings_dir() / entry->file_name, ignored);
  return std::optional(std::move(*entry));
}

std::optional<std::string> replay_text(const history::HistoryManager& history) {
  auto latest = latest_history_entry(history);
  if (!latest) {
    actions_log()->error("Replay last dictation: failed to read the history: {}", latest.error().message);
    return std::nullopt;
  }
  if (!*latest) {
    actions_log()->debug("Replay last dictation: history has no completed entry yet");
    return std::nullopt;
  }
  const auto& entry = **latest;
  // The refined text wins unless the user went back to the original or it is blank. With "helo"
  // recognised and "Hello." refined, the replay gives "Hello."; with polish_reverted set, or a
  // refined text of only spaces, it gives "helo".
  const bool refined = !entry.polish_reverted && entry.post_processed_text &&
                       !text::trim(*entry.post_processed_text).empty();
  std::string out = refined ? *entry.post_processed_text : entry.transcription_text;
  if (out.empty()) {
    actions_log()->debug("Replay last dictation: the last entry has no text");
    return std::nullopt;
  }
  return out;
}

}  // namespace parlavo::dictation
