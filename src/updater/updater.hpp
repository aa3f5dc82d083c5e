#pragma once
// The program's side of self-update: checks (at start-up when enabled, from
// the tray, from the front end), the stash of the last update found, the
// event and notices a check's outcome brings, and the install the user
// starts, which restarts into the new version.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/services/interfaces.hpp"
#include "runtime/error.hpp"
#include "runtime/json.hpp"
#include "tray/services.hpp"
#include "updater/release_updater.hpp"

namespace parlavo {
class Executor;
}

namespace parlavo::updater {

struct AvailableUpdate {
  std::string version;
  std::optional<std::string> notes;
  bool operator==(const AvailableUpdate&) const = default;
};
// {"version":…,"notes":…|null}: notes is always written.
nlohmann::ordered_json to_json(const AvailableUpdate& update);
inline void to_json(nlohmann::ordered_json& out, const AvailableUpdate& update) { out = to_json(update); }
nlohmann::ordered_json to_json(const std::optional<AvailableUpdate>& update);

// The payload of "update-state": what the last check said. `found` stays set
// until a later check finds nothing or the installation takes it.
struct UpdateState {
  std::optional<AvailableUpdate> found;
};
// {"found": …|null}
nlohmann::ordered_json to_json(const UpdateState& state);

// The payload of "updater-progress": how far the download is. `total` is
// empty when the server announced no size (the dialog's bar is then
// indeterminate).
struct UpdaterProgress {
  std::uint64_t downloaded = 0;
  std::optional<std::uint64_t> total;
};
// {"downloaded": …, "total": …|null}
nlohmann::ordered_json to_json(const UpdaterProgress& progress);

// The failure labels of a check.
inline constexpr std::string_view kNoPlatform = "no_platform";
inline constexpr std::string_view kUnreachable = "unreachable";
// The failure labels of an install.
inline constexpr std::string_view kNoUpdateChecked = "no update was checked";
inline constexpr std::string_view kInstallFailed = "install_failed";

// What the updater tells the windows.
class UpdaterEvents {
 public:
  virtual ~UpdaterEvents() = default;
  // "update-state" {"found": …}
  virtual Status emit_update_state(const std::optional<AvailableUpdate>& found) = 0;
  // "updater-progress" {"downloaded": …, "total": …|null}
  virtual Status emit_progress(std::uint64_t downloaded, std::optional<std::uint64_t> total) = 0;
};

// The crash module's running marker: absent while an install runs, so the
// restart is not taken for a crash.
class RunningMarker {
 public:
  virtual ~RunningMarker() = default;
  virtual void remove() = 0;
  // A fresh marker with this version, when the crash folder is known.
  virtual void write(std::string_view version) = 0;
};

struct UpdaterSetup {
  // The service's configuration; each check and install builds it anew.
  UpdaterConfig config;
  std::shared_ptr<UpdaterEvents> events;
  std::function<void(tray::NoticeRequest)> raise_notice;
  std::shared_ptr<RunningMarker> marker;  // may be null
  // Runs a detached task on the runtime (spawn_update_check).
  std::function<void(std::function<void()>)> spawn;
};

class Updater {
 public:
  explicit Updater(UpdaterSetup setup);

  // An update, none when current, or a failure label.
  std::expected<std::optional<AvailableUpdate>, std::string> check();
  // At start-up: removes the folder an earlier install kept, and checks in
  // the background when the setting `update_checks_enabled` allows.
  void start_up(bool update_checks_enabled);
  void spawn_update_check(bool user_initiated);
  void update_check_task(bool user_initiated);
  // The stashed update's view; never fails.
  std::optional<AvailableUpdate> pending() const;
  // Returns only on failure: on success the process is replaced.
  std::expected<void, std::string> install();

 private:
  UpdaterSetup setup_;
  std::mutex announce_mutex_;  // orders a check's stash and its event
  mutable std::mutex pending_mutex_;
  std::optional<fw::UpdateInfo> pending_;
};

}  // namespace parlavo::updater
