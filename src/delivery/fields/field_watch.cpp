/*
 * Runs one watch per thread: it finds the field, waits until the dictation shows in it, then reads
 * it repeatedly and compares each reading with the dictation and the first text seen. Word pairs
 * that stay long enough go to learning while the window is open; finish handles the rest and
 * records the extent of correction. A watch's state belongs to its own thread, while the count of
 * running watches is atomic and the thread list is guarded by a mutex.
 */
#include "delivery/fields/field_watch.hpp"

#include <algorithm>
#include <exception>

#include "delivery/correction/correction_diff.hpp"
#include "delivery/fields/field_text.hpp"
#include "managers/history/history_manager.hpp"
#include "runtime/log.hpp"
#include "settings/settings_store.hpp"
#include "text/unicode.hpp"

namespace parlavo::delivery::field_watch {

namespace diffing = correction_learning;

namespace {

auto logger() { return log::get("parlavo_app_lib::field_watch"); }

bool contains(const std::vector<WordPair>& pairs, const WordPair& pair) {
  return std::find(pairs.begin(), pairs.end(), pair) != pairs.end();
}

// The dictation still stands word for word, or at least half of its words
// can be aligned with the field.
bool dictation_present(const FieldWatchState& state, const std::string& reading) {
  const auto wd = diffing::words_of(state.dictated);
  if (wd.empty()) return false;
  const auto wn = diffing::words_of(reading);
  if (diffing::count_sequence(wn, wd) >= 1) return true;
  const auto located = diffing::locate_dictation(diffing::words_of(state.baseline), wn, wd);
  // Integer form of "at least half": of five words, three must match (300 >= 250), as two are too
  // few (200 < 250).
  return located && located->matched * 100 >= wd.size() * 50;
}

}  // namespace

// Once a reading fails or no longer holds the dictation, the state is dead for good and later
// calls return false at once. Pending pairs are dropped then, but last keeps the previous good
// text, which finish still compares.
bool on_field_text(FieldWatchState& state, const std::optional<std::string>& reading, Millis now,
                   const WatchTimes& times) {
  if (!state.alive) return false;
  if (!reading || !dictation_present(state, *reading)) {
    state.alive = false;
    state.pending.clear();
    return false;
  }
  state.last = *reading;
  const auto d = diffing::diff(state.dictated, state.baseline, *reading);
  // Any other extent counts as no pairs, which also empties the pending list below.
  const std::vector<WordPair> current = d.extent == diffing::CorrectionExtent::Words ? d.pairs : std::vector<WordPair>{};
  // A pair missing from this reading loses its first_seen, so if it returns its settling time
  // starts afresh. This keeps half-typed words from being learned.
  std::erase_if(state.pending, [&](const PendingPair& p) { return !contains(current, p.pair); });
  for (const auto& pair : current) {
    if (std::none_of(state.pending.begin(), state.pending.end(), [&](const auto& p) { return p.pair == pair; }))
      state.pending.push_back({pair, now});
  }
  for (const auto& p : state.pending) {
    // With the default settle of 1500 ms, a pair first seen at 3000 settles at the first reading
    // at 4500 or later. It stays in pending while the field shows it, so the check against settled
    // is what stops it being handed over twice.
    if (now - p.first_seen >= times.settle && !contains(state.settled, p.pair)) {
      state.settled.push_back(p.pair);
      state.settled_now.push_back(p.pair);
    }
  }
  return true;
}

FieldWatcher::FieldWatcher(FieldWatchServices services) : services_(std::move(services)) {}

// Joining under the lock cannot deadlock, because a watch's thread never takes threads_mutex_. The
// join must come before the members go, since run uses services_ and active_.
FieldWatcher::~FieldWatcher() {
  std::lock_guard lock(threads_mutex_);
  for (auto& running : threads_) {
    if (running.thread.joinable()) running.thread.join();
  }
}

void FieldWatcher::start(Handover handover) {
  if (text::trim(handover.delivered_text).empty()) return;
  if (const int running = active_.load(); running >= kMaxFieldWatches) {
    logger()->debug("Already watching {} fields; skipping this one", running);
    return;
  }
  std::lock_guard lock(threads_mutex_);
  // Finished threads are collected only here and in the destructor. The done flag is the last
  // thing a watch's thread sets, so this join hardly blocks the caller.
  std::erase_if(threads_, [](Running& r) {
    if (!r.done->load()) return false;
    r.thread.join();
    return true;
  });
  // Shared between the thread and its list entry, so neither depends on the other's lifetime.
  auto done = std::make_shared<std::atomic<bool>>(false);
  try {
    threads_.push_back({NamedThread("parlavo-field-watch",
                                    [this, handover = std::move(handover), done](std::stop_token) {
                                      run(handover);
                                      done->store(true);
                                    }),
                        done});
  } catch (const std::system_error& e) {
    logger()->error("Failed to start the field watcher: {}", e.what());
  }
}

void FieldWatcher::refresh_tray() {
  if (!services_.refresh_tray) return;
  if (auto posted = services_.refresh_tray(); !posted)
    logger()->debug("Could not refresh the tray indicator: {}", posted.error().message);
}

Millis FieldWatcher::since(Clock::SteadyTime t0) const {
  return std::chrono::duration_cast<Millis>(services_.clock->now() - t0);
}

// The count covers only the watch itself: it drops, and the tray is refreshed, before finish
// stores anything. An exception from watch is caught so that the count still comes down; an empty
// state means no watch took place and nothing is recorded.
void FieldWatcher::run(const Handover& handover) {
  ++active_;
  refresh_tray();
  std::optional<FieldWatchState> state;
  bool panicked = false;
  try {
    state = watch(handover);
  } catch (const std::exception&) {
    panicked = true;
  }
  --active_;
  refresh_tray();
  if (panicked) {
    logger()->error("The field watcher panicked; nothing was learned");
    return;
  }
  if (state) finish(handover, *state);
}

void FieldWatcher::read_once(FieldWatchState& state, WatchedField& field, Millis now, bool& going,
                             bool& unreadable) {
  const auto reading = field.read();
  unreadable = !reading;
  going = on_field_text(state, reading, now, services_.times);
  // Handed over and cleared after each reading, so the next one starts with an empty list.
  settle_pairs(state.settled_now);
  state.settled_now.clear();
}

std::optional<FieldWatchState> FieldWatcher::watch(const Handover& handover) {
  const auto& times = services_.times;
  const auto exclusions = services_.settings->get_settings().correction_learning_excluded_apps;
  auto field = services_.fields ? services_.fields->probe(exclusions) : nullptr;
  if (!field) return std::nullopt;
  // Taken after the probe, so time spent searching for the field doesn't shorten the wait or the
  // window, which both count from here.
  const auto t0 = services_.clock->now();

  std::optional<std::string> first;
  for (;;) {
    // Checked before each read: with the defaults, reads start at 0, 150 and so on up to 2400 ms
    // at the latest, so 17 at most.
    if (since(t0) >= times.wait_for_dictation) return std::nullopt;
    first = field->read();
    if (first && fields::field_shows_text(*first, handover.delivered_text)) break;
    services_.sleep(times.wait_read_interval);
  }
  logger()->debug("Field watch started on a field of {} characters", text::char_count(*first));
  auto changed = std::make_shared<std::atomic<bool>>(false);
  const bool listening = field->listen_for_changes(changed);
  logger()->debug("Field watch is {}",
                  listening ? "listening for text changes" : "polling gently; this element offers no text events");

  // The first text is both the baseline and the last good reading, so a watch without edits
  // compares the field with itself.
  FieldWatchState state{handover.delivered_text, *first, *first, {}, {}, {}, true};
  Millis quiet{0};
  while (since(t0) < times.window) {
    services_.sleep(times.tick);
    quiet += times.tick;
    bool read = false;
    if (!listening) {
      // Polling reads after 1500 ms of quiet, which is every sixth tick of 250 ms by default.
      read = quiet >= times.quiet;
    } else if (changed->exchange(false)) {
      // The exchange cleared the flag before this read, so a change that lands during the read
      // triggers another one on a later tick.
      read = true;
    } else {
      // When the user stops typing no more events come, yet a pending pair settles only in a later
      // reading, so quiet time forces one while a pair is unsettled.
      const bool maturing = std::any_of(state.pending.begin(), state.pending.end(),
                                        [&](const auto& p) { return !contains(state.settled, p.pair); });
      read = maturing && quiet >= times.quiet;
    }
    if (!read) continue;
    bool going = true;
    bool unreadable = false;
    read_once(state, *field, since(t0), going, unreadable);
    if (!going) {
      logger()->debug("Field watch ended early: {}", unreadable ? "the field is empty or stopped answering"
                                                                : "the dictation is no longer in the field");
      break;
    }
    quiet = Millis{0};
  }
  if (listening) field->stop_listening();
  // One last reading catches edits made since the previous one. If it fails, state.last still
  // holds the earlier text.
  if (state.alive) {
    bool going = true;
    bool unreadable = false;
    read_once(state, *field, since(t0), going, unreadable);
  }
  return state;
}

void FieldWatcher::settle_pairs(const std::vector<WordPair>& pairs) {
  if (pairs.empty()) return;
  // The setting is read afresh each time, so switching learning off takes effect within a running
  // window.
  if (!services_.settings->get_settings().correction_learning_enabled || !services_.history) return;
  logger()->info("Field watch: {} pair(s) settled while the window is open", pairs.size());
  for (const auto& pair : pairs) learn_and_announce(services_.learning, *services_.history, pair);
}

void FieldWatcher::finish(const Handover& handover, const FieldWatchState& state) {
  if (!services_.settings->get_settings().correction_learning_enabled) {
    logger()->debug("Learning from corrections was switched off during the window; discarding it");
    return;
  }
  const auto d = diffing::diff(state.dictated, state.baseline, state.last);
  std::vector<WordPair> left;
  for (const auto& pair : d.pairs) {
    // Leaves out pairs already handed over and repeats: with A settled and A, B, B in the diff,
    // only B is left.
    if (!contains(state.settled, pair) && !contains(left, pair)) left.push_back(pair);
  }
  logger()->info("Field watch finished: extent={}, pairs={}, left for the end={}, pasted={} chars, field={} chars",
                 diffing::to_text(d.extent), d.pairs.size(), left.size(), text::char_count(state.dictated),
                 text::char_count(state.last));
  if (!services_.history) return;
  // Stored even when no pairs are left, so an uncorrected dictation gets its extent too.
  if (auto stored = services_.history->set_correction_extent(handover.file_name, diffing::to_text(d.extent)); !stored)
    logger()->error("Failed to note how far a dictation was corrected: {}", stored.error().message);
  for (const auto& pair : left) learn_and_announce(services_.learning, *services_.history, pair);
}

}  // namespace parlavo::delivery::field_watch
