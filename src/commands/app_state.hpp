#pragma once
// The small pieces of application state the window and notice commands
// share with the rest of the program, and the neighbours they reach. Each is
// managed state; a neighbour that is not registered is simply not called.

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "runtime/error.hpp"

namespace parlavo::commands {

// Set once the main window's page has loaded; the window guard reads it.
struct MainWindowAlive {
  std::atomic<bool> value{false};
};

// The transcript a hold-back check kept from being pasted, for the notice
// card's "insert anyway" button.
class HeldBackTranscript {
 public:
  struct Taken {
    std::string text;
    std::uint64_t generation = 0;
  };

  // A newer transcript replaces whatever is held.
  void hold(std::string text);
  // Empties the slot.
  std::optional<Taken> take();
  // A paste of `taken` failed: it goes back, unless a newer transcript was
  // held since it was taken (the newer one stays).
  void put_back(Taken taken);
  std::optional<std::string> peek() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
  std::uint64_t generation_ = 0;  // counts hold() calls
};

// Text delivery's paste of a finished transcript into the focused window,
// on the main loop; `done` gets the outcome once the paste has ended.
class TranscriptPaster {
 public:
  virtual ~TranscriptPaster() = default;
  virtual void paste_transcript(const std::string& text, std::function<void(Status)> done) = 0;
};

// The tray's routine that restores, shows and focuses the main window; it
// logs its own failures.
class MainWindowShower {
 public:
  virtual ~MainWindowShower() = default;
  virtual void show_main_window() = 0;
};

// The tray's routine that opens the help site in the browser, in the
// interface language; it logs its own failures.
class HelpPage {
 public:
  virtual ~HelpPage() = default;
  virtual void open_help_page() = 0;
};

// What the main window asks of the core once its page runs: the shared
// generator of simulated input that text delivery types through, and the
// dictation hotkeys. Both are idempotent and log their own outcome.
class DesktopStartup {
 public:
  virtual ~DesktopStartup() = default;
  virtual void initialize_input_simulator() = 0;
  virtual void initialize_shortcuts() = 0;
};

// The coordinator's cancel of the dictation or command run in progress.
class OperationCanceller {
 public:
  virtual ~OperationCanceller() = default;
  virtual void cancel_current_operation() = 0;
};

}  // namespace parlavo::commands
