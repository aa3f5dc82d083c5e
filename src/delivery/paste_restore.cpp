#include "delivery/paste_restore.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "delivery/dictation_count.hpp"
#include "delivery/log_targets.hpp"
#include "delivery/paste_target.hpp"
#include "runtime/log.hpp"
#include "runtime/named_thread.hpp"
#include "text/unicode.hpp"

namespace parlavo::delivery {
namespace {

struct WaitOutcome {
  std::optional<RestoreReason> reason;  // nothing: the dictation stays
  std::string_view keep_reason;
};

bool still_pending(PasteRestoreSlot& slot, std::uint64_t generation) {
  auto lock = slot.lock();
  const auto& pending = slot.pending(lock);
  return pending && pending->generation == generation;
}

// A clipboard manager's copy of the dictation: the dictation itself, or the
// dictation trimmed of white space, taken over moments after the paste
// (later, the same words are the user's own copy: a person must first see
// them arrive, select and copy them). `trimmed_after` is how long after the
// keystroke a trimmed copy came.
bool manager_copy(ClipboardPort& clipboard, const std::string& pasted, Instant keystroke,
                  std::optional<Millis>* trimmed_after = nullptr) {
  auto text = clipboard.read_text();
  if (!text || !*text) return false;
  const bool same = **text == pasted;
  if (!same) {
    const auto trimmed = text::trim(**text);
    if (trimmed.empty() || trimmed != text::trim(pasted)) return false;
  }
  const auto changed = clipboard.changed_at();
  if (!changed || *changed > keystroke + kManagerCopyWindow) return false;
  if (!same && trimmed_after) *trimmed_after = std::chrono::duration_cast<Millis>(*changed - keystroke);
  return true;
}

// Whether a request came from the program the keystroke went to. Where
// either side is not known every request counts, and so does one the window
// manager relays (the target may be behind it); this process's own other
// clients (its windows) are never the paste's target.
bool from_target(const ClipboardRequest& request, const std::optional<Requestor>& target) {
  if (!target || !request.from) return true;
  const auto& from = *request.from;
  if (from.relay || from.client == target->client) return true;
  return from.pid && target->pid && *from.pid == *target->pid && *from.pid != ::getpid();
}

// Whether a clipboard manager has taken the dictation over since the write
// (its copy moments after the paste): the target's reads then go to the
// manager, and the manager's own reads here stand for them. Looked at again
// only when the clipboard has changed hands.
class TakeoverWatch {
 public:
  explicit TakeoverWatch(const RestoreJob& job) : job_(job), seen_(job.written_sequence) {}
  bool taken_over(ClipboardPort& clipboard) {
    if (const auto now = clipboard.sequence_number(); now != seen_) {
      seen_ = now;
      taken_ = manager_copy(clipboard, job_.text, job_.keystroke);
    }
    return taken_;
  }

 private:
  const RestoreJob& job_;
  std::uint32_t seen_;
  bool taken_ = false;
};

// The requests since the keystroke (earlier ones are a clipboard manager
// copying the write) that stand for the target's: its own, or everyone's
// once a manager took the dictation over.
std::vector<ClipboardRequest> target_requests(const std::vector<ClipboardRequest>& requests, const RestoreJob& job,
                                              bool taken_over) {
  std::vector<ClipboardRequest> out;
  for (const auto& request : requests) {
    if (request.at < job.keystroke) continue;
    if (taken_over || from_target(request, job.target)) out.push_back(request);
  }
  return out;
}

// With no field to tell: the fixed guard, then the target's requests since
// the keystroke. A target that asked for the dictation has taken it once it
// has stopped asking for a while; one that keeps asking gets the old content
// back at the cap. Another program's requests (a clipboard manager polling
// the clipboard) neither hold the restore back nor stand for the target's,
// unless that manager took the dictation over. `plain` is the reason when
// the clipboard cannot tell; a restore a newer paste took over ends its wait
// at once.
WaitOutcome wait_for_requests(const RestoreContext& context, const RestoreJob& job, RestoreReason plain) {
  auto& timer = *context.timer;
  const Millis quiet = context.clipboard->request_quiet().value_or(kRequestQuiet);
  TakeoverWatch takeover(job);
  timer.sleep_until(job.keystroke + kRestoreFixedGuard);
  for (;;) {
    const auto requests = context.clipboard->requests();
    if (!requests) return {plain, {}};
    std::optional<Instant> last;
    bool asked = false;
    for (const auto& request : target_requests(*requests, job, takeover.taken_over(*context.clipboard))) {
      last = std::max(last.value_or(request.at), request.at);
      asked = asked || request.text;
    }
    const auto now = timer.now();
    Instant due;
    if (asked) {
      if (now >= *last + quiet) return {RestoreReason::TargetQuiet, {}};
      if (now >= job.keystroke + kRequestCap) return {RestoreReason::RequestCap, {}};
      due = std::min(*last + quiet, job.keystroke + kRequestCap);
    } else {
      if (now >= job.keystroke + kRequestWindow) {
        // A manager that took the dictation over serves the targets itself:
        // their requests never came here.
        if (takeover.taken_over(*context.clipboard)) return {RestoreReason::ManagerServed, {}};
        // The clipboard was still ours when the target's read was due, and
        // none came: the paste did not arrive.
        return {std::nullopt, "no target asked for the dictation within 10 s"};
      }
      due = job.keystroke + kRequestWindow;
    }
    if (!still_pending(*context.slot, job.generation)) return {plain, {}};
    timer.sleep_for(std::min<Duration>(kRequestPoll, due - now));
  }
}

// Whether the target asked for the dictation's text since the keystroke.
bool target_read_dictation(ClipboardPort& clipboard, const RestoreJob& job) {
  const auto requests = clipboard.requests();
  if (!requests) return false;
  TakeoverWatch takeover(job);
  const auto own = target_requests(*requests, job, takeover.taken_over(clipboard));
  return std::ranges::any_of(own, [](const ClipboardRequest& r) { return r.text; });
}

// A terminal emulator, by its name or the pseudo-terminal it holds: what it
// reads goes to the program in it, which need not show it (a password
// prompt, a program that turned the echo off).
bool terminal_program(pid_t pid) {
  if (pid <= 0) return false;
  if (const auto path = read_process_image_path(pid); path && is_terminal_emulator(base_name(*path))) return true;
  return holds_pseudo_terminal_master(pid);
}

WaitOutcome wait_for_field(const RestoreContext& context, const RestoreJob& job) {
  auto& timer = *context.timer;
  if (text::trim(job.text).empty() || !context.fields) {
    return wait_for_requests(context, job, RestoreReason::NoReadableField);
  }
  std::shared_ptr<ProbedField> field = job.field;
  if (!job.field_probed) {
    const auto exclusions = context.exclusions ? context.exclusions() : std::vector<std::string>{};
    field = context.fields->probe_focused_field(exclusions);
  }
  if (!field) return wait_for_requests(context, job, RestoreReason::NoReadableField);
  auto deadline = job.keystroke + kRestoreFieldWindow;
  bool read_late = false;  // watched past the window: a target read the dictation
  std::optional<std::string> first;
  std::size_t reads = 0, answers = 0;  // for the log of a watch that gives up
  bool answered_last = false;
  for (;;) {
    ++reads;
    auto current = field->read_text();
    answered_last = current.has_value();
    if (current) {
      ++answers;
      if (count_dictation(*current, job.text) > job.shown_before) return {RestoreReason::FieldShows, {}};
      if (!first) {
        first = std::move(*current);
      } else if (*current != *first) {
        return {RestoreReason::FieldChanged, {}};
      }
    }
    if (timer.now() + kRestorePoll > deadline) {
      // A field that never answered tells nothing: the requests do.
      if (!first) return wait_for_requests(context, job, RestoreReason::FieldNeverAnswered);
      if (read_late) {
        // Whether the element went silent or kept answering with its old
        // text (of which only the length is logged: it is the user's).
        paste_restore_log()->debug(
            "The field answered {} of {} reads while it was watched ({}); its text stayed the same {} bytes", answers,
            reads, answered_last ? "the last one answered" : "the last one did not", first->size());
        return {std::nullopt, "a target read the dictation, but the field never showed it within 15 s"};
      }
      if (!target_read_dictation(*context.clipboard, job)) {
        return {std::nullopt, "the field answered but never showed the dictation"};
      }
      const pid_t pid = field->pid() > 0 ? field->pid() : (job.target && job.target->pid ? *job.target->pid : 0);
      if (terminal_program(pid)) {
        // A terminal that read the dictation has handed it to the program
        // in it, which may never show it: the user's clipboard comes back
        // once the terminal has stopped asking, as where no field tells.
        auto waited = wait_for_requests(context, job, RestoreReason::NoReadableField);
        if (waited.reason == RestoreReason::TargetQuiet) waited.reason = RestoreReason::TerminalQuiet;
        return waited;
      }
      // A target has the dictation and a busy one inserts it seconds later:
      // the old content must not come back before the field shows it.
      paste_restore_log()->debug(
          "The field has not shown the dictation {}ms after the keystroke, but a target read it: watching the field "
          "up to {} s",
          kRestoreFieldWindow.count(), std::chrono::duration_cast<std::chrono::seconds>(kRequestCap).count());
      read_late = true;
      deadline = job.keystroke + kRequestCap;
    }
    if (read_late && !still_pending(*context.slot, job.generation)) return {std::nullopt, "a newer paste took over"};
    timer.sleep_for(kRestorePoll);
  }
}

// The requests since the keystroke, for the log: what a slow target did,
// and which other program asked beside it.
std::string requests_text(ClipboardPort& clipboard, const RestoreJob& job) {
  const auto requests = clipboard.requests();
  if (!requests) return "not known";
  std::string out;
  std::size_t shown = 0, after = 0;
  for (const auto& request : *requests) {
    if (request.at < job.keystroke) continue;
    ++after;
    if (++shown > 20) continue;
    if (!out.empty()) out += ", ";
    out += fmt::format("{} +{}ms", request.target,
                       std::chrono::duration_cast<Millis>(request.at - job.keystroke).count());
    if (!from_target(request, job.target)) {
      out += request.from->pid ? fmt::format(" (another program, pid {})", *request.from->pid) : " (another program)";
    }
  }
  if (after == 0) return "none";
  if (after > 20) out += fmt::format(" and {} more", after - 20);
  return out;
}

// Unchanged since the paste: the same change count, or a clipboard manager's
// copy of the dictation (`managed_at` is then when it came).
bool unchanged_since_paste(ClipboardPort& clipboard, const PendingRestore& pending, Instant keystroke,
                           std::optional<Instant>& managed_at) {
  if (clipboard.sequence_number() == pending.sequence_number) return true;
  std::optional<Millis> trimmed_after;
  if (!manager_copy(clipboard, pending.pasted, keystroke, &trimmed_after)) return false;
  managed_at = clipboard.changed_at();
  if (trimmed_after) {
    paste_restore_log()->info(
        "The clipboard was taken over {}ms after the keystroke with the dictation trimmed of white space: a "
        "clipboard manager's copy, not the user's",
        trimmed_after->count());
  }
  return true;
}

RestoreResult settle_restore(const RestoreContext& context, const RestoreJob& job, const WaitOutcome& waited,
                             long long elapsed, std::optional<Instant>& managed_at) {
  auto lock = context.slot->lock();
  auto& pending = context.slot->pending(lock);
  if (!pending || pending->generation != job.generation) {
    paste_restore_log()->debug("Clipboard restore withdrawn after {}ms: a newer paste or a stall took over", elapsed);
    return RestoreResult::Withdrawn;
  }
  const auto restore = std::exchange(pending, std::nullopt);
  // What someone copied since the paste stays, whatever the wait found: the
  // dictation is then no longer on the clipboard to tell the user about.
  if (!unchanged_since_paste(*context.clipboard, *restore, job.keystroke, managed_at)) {
    paste_restore_log()->info(
        "Clipboard not restored ({}ms after the keystroke): it changed since the paste, the new content stays",
        elapsed);
    return RestoreResult::ClipboardChanged;
  }
  if (!waited.reason) {
    paste_restore_log()->warn(
        "Clipboard not restored ({}ms after the keystroke): {}; the dictation stays in the clipboard for a manual "
        "Ctrl+V",
        elapsed, waited.keep_reason);
    return RestoreResult::DictationKept;
  }
  if (std::holds_alternative<SavedUnreadable>(restore->saved)) {
    paste_restore_log()->warn(
        "Clipboard not restored ({}ms after the keystroke): the clipboard could not be read before the paste; the "
        "dictation stays in the clipboard for a manual Ctrl+V",
        elapsed);
    return RestoreResult::DictationKept;
  }
  if (std::holds_alternative<SavedImage>(restore->saved)) clipboard_log()->info("Restoring image to clipboard");
  (void)write_saved_clipboard(*context.clipboard, restore->saved);
  paste_restore_log()->info("Clipboard restored {}ms after the keystroke: {}", elapsed,
                            restore_reason_text(*waited.reason));
  return RestoreResult::Restored;
}

// A clipboard manager's takeover of the dictation, seen from `at`: the next
// paste's keystroke waits for it, so that its target does not read while the
// clipboard changes hands.
void learn_takeover(PasteRestoreSlot& slot, const RestoreJob& job, std::optional<Instant> at) {
  if (!at || job.written_at == Instant{} || *at <= job.written_at) return;
  slot.note_manager_takeover(*at - job.written_at);
}

}  // namespace

std::string_view restore_reason_text(RestoreReason reason) {
  switch (reason) {
    case RestoreReason::FieldShows:
      return "the field shows the dictation";
    case RestoreReason::FieldChanged:
      return "the field changed after the paste";
    case RestoreReason::FieldNeverAnswered:
      return "the field never answered, waited the whole window";
    case RestoreReason::NoReadableField:
      return "no readable field, fixed guard";
    case RestoreReason::TargetQuiet:
      return "no readable field, the target stopped asking for the clipboard";
    case RestoreReason::RequestCap:
      return "no readable field, the target still asked for the clipboard at the 15 s cap";
    case RestoreReason::ManagerServed:
      return "no readable field, a clipboard manager took the dictation over, waited the whole 10 s";
    case RestoreReason::TerminalQuiet:
      return "a terminal read the dictation without showing it, and stopped asking for the clipboard";
  }
  return "";
}

RestoreResult run_paste_restore(const RestoreContext& context, const RestoreJob& job) {
  // A manager that took the write over before the keystroke was over.
  if (context.clipboard->sequence_number() != job.written_sequence &&
      manager_copy(*context.clipboard, job.text, job.keystroke)) {
    learn_takeover(*context.slot, job, context.clipboard->changed_at());
  }
  WaitOutcome waited;
  try {
    waited = wait_for_field(context, job);
  } catch (const std::exception&) {
    waited = {std::nullopt, "the wait for the field failed"};
  }
  const auto elapsed = std::chrono::duration_cast<Millis>(context.timer->now() - job.keystroke).count();
  if (paste_restore_log()->should_log(spdlog::level::debug)) {
    paste_restore_log()->debug("Clipboard requests after the keystroke: {}",
                               requests_text(*context.clipboard, job));
  }
  std::optional<Instant> managed_at;
  const auto result = settle_restore(context, job, waited, elapsed, managed_at);
  learn_takeover(*context.slot, job, managed_at);
  if (result == RestoreResult::DictationKept && context.dictation_left_on_clipboard) {
    context.dictation_left_on_clipboard();
  }
  return result;
}

Status start_restore_thread(RestoreContext context, RestoreJob job) {
  try {
    start_detached_thread("parlavo-paste-restore",
                          [context = std::move(context), job = std::move(job)] { run_paste_restore(context, job); });
  } catch (const std::system_error& error) {
    return fail(error.what());
  }
  return {};
}

}  // namespace parlavo::delivery
