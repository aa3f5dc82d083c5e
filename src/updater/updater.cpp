/*
 * Keeps the last update found in `pending_` and moves it from a check to an install. check()
 * builds a ReleaseUpdater, stores its answer and sends the event; update_check_task() wraps that
 * in notices, and install() takes the stored update out and hands it to a newly built service.
 * Details of a failed check or install go to the log, while callers mostly get a short label.
 * `announce_mutex_` is taken before `pending_mutex_`, and neither is held during network work.
 */
#include "updater/updater.hpp"

#include <fmt/format.h>

#include "runtime/log.hpp"

namespace parlavo::updater {

namespace {

auto logger() { return log::get("parlavo_app_lib::updater"); }

AvailableUpdate view_of(const fw::UpdateInfo& info) { return {info.version, info.notes}; }

}  // namespace

nlohmann::ordered_json to_json(const AvailableUpdate& update) {
  nlohmann::ordered_json out;
  out["version"] = update.version;
  out["notes"] = update.notes ? nlohmann::ordered_json(*update.notes) : nlohmann::ordered_json(nullptr);
  return out;
}

nlohmann::ordered_json to_json(const std::optional<AvailableUpdate>& update) {
  return update ? to_json(*update) : nlohmann::ordered_json(nullptr);
}

nlohmann::ordered_json to_json(const UpdateState& state) { return {{"found", to_json(state.found)}}; }

nlohmann::ordered_json to_json(const UpdaterProgress& progress) {
  // `total` starts as null so that the key is present, and in second place, even when the size is
  // unknown.
  nlohmann::ordered_json out{{"downloaded", progress.downloaded}, {"total", nullptr}};
  if (progress.total) out["total"] = *progress.total;
  return out;
}

Updater::Updater(UpdaterSetup setup) : setup_(std::move(setup)) {}

std::expected<std::optional<AvailableUpdate>, std::string> Updater::check() {
  auto service = ReleaseUpdater::build(setup_.config);
  if (!service) return std::unexpected(fmt::format("updater not available: {}", service.error().message));
  auto found = (*service)->check();
  // A failed check returns before the stash is touched, so an update found earlier can still be
  // installed. Only a check that succeeds replaces it, with nothing if there is no newer version.
  if (!found) {
    if (found.error().no_platform) {
      logger()->info("update check: the source has no entry for this platform");
      return std::unexpected(std::string(kNoPlatform));
    }
    logger()->warn("update check failed: {}", found.error().message);
    return std::unexpected(std::string(kUnreachable));
  }
  std::optional<AvailableUpdate> view;
  if (*found) {
    logger()->info("update check: {} is available (running {})", (*found)->version, (*found)->current_version);
    view = view_of(**found);
  }
  // Two overlapping checks: the one that stores last also announces last.
  std::lock_guard announcing(announce_mutex_);
  {
    std::lock_guard lock(pending_mutex_);
    pending_ = *found;
  }
  // Sent after `pending_mutex_` is released, so a listener may call pending(). `announce_mutex_`
  // is still held and is not recursive: a listener must not call check() on this thread.
  if (setup_.events) (void)setup_.events->emit_update_state(view);  // nobody listening is fine
  return view;
}

void Updater::start_up(bool update_checks_enabled) {
  if (!setup_.config.install_dir.empty()) remove_previous_installation(setup_.config.install_dir);
  if (update_checks_enabled) spawn_update_check(false);
}

void Updater::spawn_update_check(bool user_initiated) {
  // The task holds a bare `this`, so the updater has to outlive it.
  setup_.spawn([this, user_initiated] { update_check_task(user_initiated); });
}

void Updater::update_check_task(bool user_initiated) {
  const auto outcome = check();
  // Without a notice callback the check has still done its work: the stash and the event are set
  // inside check().
  if (!setup_.raise_notice) return;
  if (outcome && *outcome) {
    setup_.raise_notice({.level = "info",
                         .title_key = "notice.updateAvailableTitle",
                         .body_key = "",
                         .values = {{"version", (*outcome)->version}},
                         .action = "show_update",
                         .action_label_key = "notice.showUpdate"});
    return;
  }
  // A background check stays silent unless it finds something; only a user who asked hears "none"
  // or "failed".
  if (!user_initiated) return;
  if (outcome) {
    setup_.raise_notice({"info", "notice.updateNoneTitle", "notice.updateNoneBody", {}, std::nullopt, std::nullopt});
  } else if (outcome.error() == kNoPlatform) {
    setup_.raise_notice(
        {"info", "notice.updateNoneTitle", "notice.updateNoPlatformBody", {}, std::nullopt, std::nullopt});
  } else {
    setup_.raise_notice({"warning", "notice.updateCheckFailedTitle", "notice.updateCheckFailedBody", {},
                         std::nullopt, std::nullopt});
  }
}

std::optional<AvailableUpdate> Updater::pending() const {
  std::lock_guard lock(pending_mutex_);
  if (!pending_) return std::nullopt;
  return view_of(*pending_);
}

std::expected<void, std::string> Updater::install() {
  std::optional<fw::UpdateInfo> update;
  {
    std::lock_guard lock(pending_mutex_);
    // The swap leaves `pending_` empty, so a second install() gets kNoUpdateChecked and a retry
    // needs a new check.
    update.swap(pending_);  // taken for good, whatever the install's outcome
  }
  if (!update) return std::unexpected(std::string(kNoUpdateChecked));
  std::uint64_t downloaded = 0;
  auto service = ReleaseUpdater::build(setup_.config);
  Status result = service ? Status{} : Status(std::unexpected(service.error()));
  if (service) {
    result = (*service)->download_and_install(
        *update,
        [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
          // Chunks are piece sizes, the event carries the sum: pieces of 4000 and 1500 are sent as
          // 4000 and 5500.
          downloaded += chunk;
          if (setup_.events) (void)setup_.events->emit_progress(downloaded, total);
        },
        [&] {
          logger()->info("update downloaded; installing");
          if (setup_.marker) setup_.marker->remove();
        });
  }
  // Back here only when the install failed: a success restarts the process.
  const auto message = result ? std::string("the new version did not start") : result.error().message;
  logger()->warn("update install failed: {}", message);
  // The old version keeps running, so its marker comes back, also when the failure came before the
  // download finished and nothing had removed it.
  if (setup_.marker) setup_.marker->write(setup_.config.current_version);
  return std::unexpected(std::string(kInstallFailed));
}

}  // namespace parlavo::updater
