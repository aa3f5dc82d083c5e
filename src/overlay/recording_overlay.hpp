#pragma once
// The recording overlay: a pill on the monitor under the pointer showing the
// state of the running dictation. Shows and hides come from any thread and
// overlap freely; the generation counter alone orders them, so a delayed
// hide or an ended state's timer acts only when nothing newer happened.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "overlay/delays.hpp"
#include "overlay/desktop.hpp"
#include "runtime/error.hpp"
#include "settings/enums.hpp"

namespace parlavo::overlay {

inline constexpr std::chrono::milliseconds kHideDelay{300};
inline constexpr std::chrono::milliseconds kOutcomeShown{1200};

// The ended states of a dictation.
enum class OverlayOutcome { Clipboard, Cancelled, Failed };
std::string_view outcome_text(OverlayOutcome outcome);

// The two settings the overlay reads, afresh at each use.
struct OverlayChoice {
  settings::OverlayStyle style = settings::OverlayStyle::Minimal;
  settings::OverlayPosition position = settings::OverlayPosition::Bottom;
};
using OverlayChoiceReader = std::function<OverlayChoice()>;

// Whether command mode runs, and its scope ("selection" or "own") once known.
class CommandModeSession {
 public:
  void start();  // active, scope cleared
  void set_scope(std::string scope);
  void end();  // inactive, scope cleared
  bool active() const { return active_.load(); }
  std::optional<std::string> scope() const;

 private:
  std::atomic<bool> active_{false};
  mutable std::mutex mutex_;
  std::optional<std::string> scope_;
};

class RecordingOverlay : public std::enable_shared_from_this<RecordingOverlay> {
 public:
  static std::shared_ptr<RecordingOverlay> create(std::shared_ptr<Desktop> desktop, OverlayChoiceReader read_choice,
                                                  std::shared_ptr<Delays> delays,
                                                  std::shared_ptr<const CommandModeSession> command_mode);

  // Builds the hidden window; nothing when no monitor can be described.
  void create_recording_overlay();
  // Shows `state` ("starting", "recording", "transcribing", "processing" or
  // an outcome's text); nothing at all with the style `none`.
  void show_recording_overlay(std::string_view state);
  // "hide-overlay" now, the window hidden 300 ms later unless a show or
  // another hide came meanwhile.
  void hide_recording_overlay();
  // The ended state for 1.2 s, then a hide; a hide with the style `none`.
  void show_overlay_outcome(OverlayOutcome outcome);
  // Tells the page whether command mode runs and its scope.
  void emit_overlay_mode();
  // Places the window again after the position or style changed.
  void update_overlay_position();
  // Moves the window onto the monitor under the pointer.
  Status place_recording_overlay();

  // The rule of the callers that tidy up after a dictation: hide only when
  // no ended state is still on screen unreplaced.
  bool may_hide() const;

  std::uint64_t overlay_generation() const { return overlay_generation_.load(); }

 private:
  RecordingOverlay(std::shared_ptr<Desktop> desktop, OverlayChoiceReader read_choice, std::shared_ptr<Delays> delays,
                   std::shared_ptr<const CommandModeSession> command_mode);

  struct Placement {
    fw::RectPx bounds;
    double scale = 1;
  };
  Result<Placement> compute_placement();
  Status apply_placement(const Placement& placement);

  std::shared_ptr<Desktop> desktop_;
  OverlayChoiceReader read_choice_;
  std::shared_ptr<Delays> delays_;
  std::shared_ptr<const CommandModeSession> command_mode_;
  std::atomic<std::uint64_t> overlay_generation_{0};
  std::atomic<std::uint64_t> overlay_outcome_generation_{0};  // 0: none
};

}  // namespace parlavo::overlay
