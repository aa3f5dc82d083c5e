/*
 * Shows, places and hides the recording overlay window and tells the pages what it displays.
 * Showing and hiding each advance one generation counter, and a delayed step remembers the number
 * it was scheduled under and does nothing once the counter has moved on. This lets a new recording
 * overtake a pending hide without cancelling any thread. The window has to be created first, since
 * placing, hiding and mode events return early without it. An outcome is an ordinary show followed
 * by a delayed hide.
 */
#include "overlay/recording_overlay.hpp"

#include <fmt/format.h>

#include "overlay/log_targets.hpp"
#include "overlay/placement.hpp"
#include "runtime/json.hpp"
#include "runtime/log.hpp"

namespace parlavo::overlay {

namespace {

using SteadyClock = std::chrono::steady_clock;

// A duration as the log lines write it: "850ns", "12.5µs", "1.25ms", "2s".
std::string duration_text(SteadyClock::duration d) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(d).count();
  const auto in = [&](double unit, std::string_view suffix) {
    auto text = fmt::format("{:.6f}", static_cast<double>(ns) / unit);
    // The decimal point stops the trimming, so 10.000000 becomes "10." and then "10", never "1".
    // 1250000 ns passes through 1.250000 and ends as "1.25ms".
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.') text.pop_back();
    return text + std::string(suffix);
  };
  if (ns >= 1'000'000'000) return in(1e9, "s");
  if (ns >= 1'000'000) return in(1e6, "ms");
  if (ns >= 1'000) return in(1e3, "µs");
  return fmt::format("{}ns", ns);
}

// Times one step.
template <class F>
SteadyClock::duration timed(F&& step) {
  const auto start = SteadyClock::now();
  step();
  return SteadyClock::now() - start;
}

}  // namespace

std::string_view outcome_text(OverlayOutcome outcome) {
  switch (outcome) {
    case OverlayOutcome::Clipboard:
      return "clipboard";
    case OverlayOutcome::Cancelled:
      return "cancelled";
    case OverlayOutcome::Failed:
      return "failed";
  }
  // Reached only by a value outside the enumerators.
  return "failed";
}

void CommandModeSession::start() {
  std::lock_guard lock(mutex_);
  active_.store(true);
  // A scope left from an earlier session is dropped under the same lock, so a new session starts
  // without one.
  scope_.reset();
}

void CommandModeSession::set_scope(std::string scope) {
  std::lock_guard lock(mutex_);
  scope_ = std::move(scope);
}

void CommandModeSession::end() {
  std::lock_guard lock(mutex_);
  active_.store(false);
  scope_.reset();
}

std::optional<std::string> CommandModeSession::scope() const {
  std::lock_guard lock(mutex_);
  // Returns a copy, so the caller holds no reference into the guarded string once the lock is
  // released.
  return scope_;
}

std::shared_ptr<RecordingOverlay> RecordingOverlay::create(std::shared_ptr<Desktop> desktop,
                                                           OverlayChoiceReader read_choice,
                                                           std::shared_ptr<Delays> delays,
                                                           std::shared_ptr<const CommandModeSession> command_mode) {
  // The delayed steps call shared_from_this(), which works only on an object already owned by a
  // shared_ptr, so instances have to come from here.
  return std::shared_ptr<RecordingOverlay>(
      new RecordingOverlay(std::move(desktop), std::move(read_choice), std::move(delays), std::move(command_mode)));
}

RecordingOverlay::RecordingOverlay(std::shared_ptr<Desktop> desktop, OverlayChoiceReader read_choice,
                                   std::shared_ptr<Delays> delays,
                                   std::shared_ptr<const CommandModeSession> command_mode)
    : desktop_(std::move(desktop)),
      read_choice_(std::move(read_choice)),
      delays_(std::move(delays)),
      command_mode_(std::move(command_mode)) {}

void RecordingOverlay::create_recording_overlay() {
  // Only the existence of a monitor matters here; the position is computed at each show. Without a
  // monitor no window is made, and later calls find none and return.
  if (!cursor_monitor(*desktop_)) {
    overlay_log()->debug("Failed to determine overlay position, not creating overlay window");
    return;
  }
  const auto built = desktop_->create_window(fw::floating_overlay_options(
      std::string(kRecordingOverlayLabel), "src/overlay/index.html", "Recording", {kOverlayWidth, kOverlayHeight}));
  if (built) {
    overlay_log()->debug("Recording overlay window created successfully (hidden)");
  } else {
    overlay_log()->debug("Failed to create recording overlay window: {}", built.error().message);
  }
}

Result<RecordingOverlay::Placement> RecordingOverlay::compute_placement() {
  const auto monitor = cursor_monitor(*desktop_);
  if (!monitor) return fail("failed to determine the monitor containing the cursor");
  // The choice is read anew for each placement, so a changed position setting applies the next
  // time without rebuilding the window.
  return Placement{recording_overlay_bounds(*monitor, read_choice_().position), monitor->scale};
}

Status RecordingOverlay::apply_placement(const Placement& placement) {
  const auto& b = placement.bounds;
  const auto set = desktop_->set_window_bounds(kRecordingOverlayLabel, b);
  if (!set) return fail(fmt::format("failed to set overlay bounds: {}", set.error().message));
  overlay_log()->debug("overlay bounds: x={} y={} width={} height={} scale={}", b.x, b.y, b.width, b.height,
                       placement.scale);
  return {};
}

Status RecordingOverlay::place_recording_overlay() {
  const auto placement = compute_placement();
  if (!placement) return std::unexpected(placement.error());
  return apply_placement(*placement);
}

void RecordingOverlay::show_recording_overlay(std::string_view state) {
  if (read_choice_().style == settings::OverlayStyle::None) return;
  // Advanced before anything is shown, so that a hide still waiting from the previous recording
  // finds another number and leaves the window up.
  overlay_generation_.fetch_add(1);
  if (!desktop_->window_exists(kRecordingOverlayLabel)) return;
  // Position and size are applied together here: set_size and set_pos time
  // the same kind of step, the first placement and its re-assertion.
  Result<Placement> placement = fail("not computed");
  // Computed apart from being applied so that the log can time the two separately.
  const auto pos_calc = timed([&] { placement = compute_placement(); });
  const auto set_size = timed([&] {
    const auto placed = placement ? apply_placement(*placement) : Status(std::unexpected(placement.error()));
    // A failed placement is only logged: the window is still shown, at whatever bounds it had.
    if (!placed) overlay_log()->error("Failed to place recording overlay: {}", placed.error().message);
  });
  const auto show_time = timed([&] {
    (void)desktop_->show_window(kRecordingOverlayLabel);
    (void)desktop_->raise_window_topmost(kRecordingOverlayLabel);
  });
  // Placed a second time once the window is visible, from a fresh reading of pointer, monitors and
  // choice. The two placements can therefore differ if the pointer changed monitors in between.
  const auto set_pos = timed([&] {
    if (auto placed = place_recording_overlay(); !placed) {
      overlay_log()->error("Failed to re-assert recording overlay position: {}", placed.error().message);
    }
  });
  (void)desktop_->emit("show-overlay", fw::RawJson{nlohmann::json(std::string(state)).dump()});
  // Sent with every show, after the show event, so the page gets the current command mode along
  // with its new state.
  emit_overlay_mode();
  overlay_log()->debug("overlay '{}': set_size={} pos_calc={} set_pos={} show={}", state, duration_text(set_size),
                       duration_text(pos_calc), duration_text(set_pos), duration_text(show_time));
}

void RecordingOverlay::hide_recording_overlay() {
  if (!desktop_->window_exists(kRecordingOverlayLabel)) return;
  (void)desktop_->emit("hide-overlay", fw::RawJson::null());
  // fetch_add returns the old value, so adding 1 gives the number this hide owns. From 4 it
  // captures 5; a show within the delay makes it 6, and the step below leaves the window alone.
  const auto captured = overlay_generation_.fetch_add(1) + 1;
  overlay_log()->debug("overlay hidden (generation {})", captured);
  // The page has already been told to hide, and the window itself follows only after kHideDelay.
  // Holding self keeps this object alive until the step has run.
  delays_->after(kHideDelay, [self = shared_from_this(), captured] {
    if (self->overlay_generation_.load() == captured) (void)self->desktop_->hide_window(kRecordingOverlayLabel);
  });
}

void RecordingOverlay::show_overlay_outcome(OverlayOutcome outcome) {
  if (read_choice_().style == settings::OverlayStyle::None) {
    // With the overlay turned off no outcome is shown, but a window still up from before is taken
    // down.
    hide_recording_overlay();
    return;
  }
  show_recording_overlay(outcome_text(outcome));
  // Read after the show, which advanced the counter, so this is the number of the outcome itself.
  const auto captured = overlay_generation_.load();
  overlay_outcome_generation_.store(captured);
  overlay_log()->debug("overlay outcome '{}' shown (generation {})", outcome_text(outcome), captured);
  delays_->after(kOutcomeShown, [self = shared_from_this(), captured] {
    // Any later show or hide ends the outcome's claim. If the show made generation 8 and it is
    // still 8 here, the hide below makes it 9 and schedules its own delayed step.
    if (self->overlay_generation_.load() != captured) return;
    overlay_log()->debug("overlay outcome of generation {} ends", captured);
    self->hide_recording_overlay();
  });
}

bool RecordingOverlay::may_hide() const {
  const auto outcome = overlay_outcome_generation_.load();
  // False only while the newest generation is the outcome's own: stored 8 with the counter at 8
  // says no, and at 9 says yes. A stored 0 counts as no outcome.
  return outcome == 0 || outcome != overlay_generation_.load();
}

void RecordingOverlay::emit_overlay_mode() {
  if (!desktop_->window_exists(kRecordingOverlayLabel)) return;
  nlohmann::ordered_json mode;
  // Without a command mode session object the page receives command false and scope null.
  mode["command"] = command_mode_ && command_mode_->active();
  const auto scope = command_mode_ ? command_mode_->scope() : std::nullopt;
  // The key is present even without a scope, as an explicit null.
  mode["scope"] = scope ? nlohmann::ordered_json(*scope) : nlohmann::ordered_json(nullptr);
  (void)desktop_->emit("overlay-mode", fw::RawJson{mode.dump()});
}

void RecordingOverlay::update_overlay_position() {
  if (!desktop_->window_exists(kRecordingOverlayLabel)) return;
  // Moves the window without advancing the generation, so a pending hide or outcome still runs its
  // course.
  if (auto placed = place_recording_overlay(); !placed) {
    overlay_log()->error("Failed to update recording overlay position: {}", placed.error().message);
  }
}

}  // namespace parlavo::overlay
