#pragma once
// The field watch: after a dictation was pasted, follows the target field
// for up to 90 seconds, notices the words the user corrects by hand, hands
// each correction to correction learning and at the end records in the
// dictation's history row how far the dictation was corrected. One thread
// ("parlavo-field-watch") per delivered dictation, at most three at once.

#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "delivery/correction/correction_learning.hpp"
#include "runtime/clock.hpp"
#include "runtime/error.hpp"
#include "runtime/named_thread.hpp"
#include "settings/voice_styles.hpp"

namespace parlavo::history {
class HistoryManager;
}
namespace parlavo::settings {
class SettingsStore;
}

namespace parlavo::delivery::field_watch {

using settings::WordPair;
using Millis = std::chrono::milliseconds;

struct WatchTimes {
  Millis wait_for_dictation{2500};
  Millis wait_read_interval{150};
  Millis window{90'000};
  Millis tick{250};
  Millis quiet{1500};   // without a change event, read after this much quiet
  Millis settle{1500};  // a pair is settled once seen this long
};

struct PendingPair {
  WordPair pair;
  Millis first_seen{0};
};

struct FieldWatchState {
  std::string dictated;
  std::string baseline;  // the field when the watch first saw the dictation
  std::string last;      // the latest field text that still held the dictation
  std::vector<PendingPair> pending;
  std::vector<WordPair> settled_now;  // settled by the latest reading
  std::vector<WordPair> settled;      // handed to learning during the window
  bool alive = true;
};

// One reading of the field (nothing: unreadable or empty) at `now` since the
// watch began; whether the watch goes on.
bool on_field_text(FieldWatchState& state, const std::optional<std::string>& reading, Millis now,
                   const WatchTimes& times = {});

// The field that received the paste, as the watch reads it.
class WatchedField {
 public:
  virtual ~WatchedField() = default;  // stops listening
  virtual std::optional<std::string> read() = 0;
  // Sets `changed` to true on every change of the element's text from now
  // on; false when the element offers no text events (the watch then polls).
  virtual bool listen_for_changes(std::shared_ptr<std::atomic<bool>> changed) = 0;
  virtual void stop_listening() = 0;
};

class FieldProber {
 public:
  virtual ~FieldProber() = default;
  // The focused field, within the exclusion and password rules.
  virtual std::unique_ptr<WatchedField> probe(const std::vector<std::string>& exclusions) = 0;
};

// What the dictation pipeline hands over after a successful paste.
struct Handover {
  std::string delivered_text;  // exactly as pasted
  std::string file_name;       // the recording, which names the history row
};

struct FieldWatchServices {
  std::shared_ptr<FieldProber> fields;
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<history::HistoryManager> history;  // null: nothing is stored or learned
  LearningContext learning;
  // Asks the main thread to refresh the tray's learning indicator.
  std::function<Status()> refresh_tray;
  std::shared_ptr<Clock> clock = make_system_clock();
  std::function<void(Millis)> sleep = [](Millis d) { std::this_thread::sleep_for(d); };
  WatchTimes times;
};

// Most watches that run at once.
inline constexpr int kMaxFieldWatches = 3;

class FieldWatcher {
 public:
  explicit FieldWatcher(FieldWatchServices services);
  ~FieldWatcher();  // waits for running watches
  FieldWatcher(const FieldWatcher&) = delete;
  FieldWatcher& operator=(const FieldWatcher&) = delete;

  // On the main thread after a successful paste: starts a watch unless the
  // text is blank or three watches run.
  void start(Handover handover);
  // The body of one watch's thread.
  void run(const Handover& handover);

  // Running watches (the tray shows the learning indicator while any runs).
  int active() const { return active_.load(); }

 private:
  std::optional<FieldWatchState> watch(const Handover& handover);
  void read_once(FieldWatchState& state, WatchedField& field, Millis now, bool& going, bool& unreadable);
  void settle_pairs(const std::vector<WordPair>& pairs);
  void finish(const Handover& handover, const FieldWatchState& state);
  void refresh_tray();
  Millis since(Clock::SteadyTime t0) const;

  FieldWatchServices services_;
  std::atomic<int> active_{0};
  struct Running {
    NamedThread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex threads_mutex_;
  std::list<Running> threads_;
};

}  // namespace parlavo::delivery::field_watch
