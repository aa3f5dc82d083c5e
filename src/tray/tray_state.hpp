#pragma once
// The state the tray icon and its menu share: what the dictation machinery
// is doing, and how many field watches are running. Both live for the whole
// process and are handed to the tray's parts by the shell.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string_view>

namespace parlavo::tray {

enum class TrayIconState : std::uint8_t { Idle = 0, Recording = 1, Transcribing = 2 };

// "Idle", "Recording", "Transcribing": also the names in log lines.
std::string_view name(TrayIconState state);
std::optional<TrayIconState> tray_state_from_name(std::string_view text);

// Written only through change_tray_icon; the lock guards one byte.
class CurrentTrayIconState {
 public:
  TrayIconState get() const {
    std::lock_guard lock(mutex_);
    return state_;
  }
  void set(TrayIconState state) {
    std::lock_guard lock(mutex_);
    state_ = state;
  }

 private:
  mutable std::mutex mutex_;
  TrayIconState state_ = TrayIconState::Idle;
};

// The field watches now running: each adds one as it starts and takes one
// away as it ends; the tray only reads.
class ActiveFieldWatches {
 public:
  void started() { count_.fetch_add(1); }
  void ended() { count_.fetch_sub(1); }
  bool any() const { return count_.load() > 0; }

 private:
  std::atomic<std::uint32_t> count_{0};
};

struct TrayShared {
  CurrentTrayIconState state;
  ActiveFieldWatches field_watches;
};

}  // namespace parlavo::tray
