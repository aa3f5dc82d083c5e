/*
 * Lets a test choose what the tray is told and read back what the tray did. Questions are answered
 * from public fields that the test fills in beforehand, while actions add a name to one list under
 * a mutex, and some also keep their argument. Work started on another thread is awaited through
 * that list. The icon double keeps just the latest values and takes no lock. Two helpers make the
 * store and change its settings.
 */
#pragma once
// Doubles of the tray's neighbours and icon that record every call, over a
// real settings store in a temporary data folder.

#include <condition_variable>
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "../settings/test_support.hpp"
#include "settings/settings_store.hpp"
#include "tray/services.hpp"

namespace parlavo::tray::testing {

using parlavo::testing::TempDir;

class RecordingNeighbours final : public TrayNeighbours {
 public:
  int app_gate_mode() override { return gate; }
  Result<std::vector<std::string>> list_input_devices() override {
    // The failure wins over whatever devices are set.
    if (listing_fails) return fail("the sound server is gone");
    return devices;
  }
  std::optional<std::string> microphone_in_use() override { return in_use; }
  Status apply_microphone_priority(const std::vector<std::string>& entries) override {
    // record() locks the same mutex, and a std::mutex cannot be locked twice by one thread, so it
    // has to run before the guard below.
    record("priority");
    std::lock_guard lock(mutex_);
    applied.push_back(entries);
    return {};
  }
  bool a_local_model_is_installed() override { return local_model; }
  void cancel_current_operation() override { record("cancel"); }
  // The flag becomes part of the name, so a test can tell a check asked for by the user from
  // another one.
  void spawn_update_check(bool user_initiated) override { record(user_initiated ? "check:user" : "check"); }
  void raise_notice(NoticeRequest notice) override {
    record("notice");
    std::lock_guard lock(mutex_);
    notices.push_back(std::move(notice));
  }
  void show_main_window() override { record("show"); }
  Status emit_to_main_window(std::string_view event) override {
    record("main:" + std::string(event));
    return {};
  }
  Status emit_settings_changed() override {
    record("settings-changed");
    return {};
  }
  Status copy_to_clipboard(std::string text) override {
    record("clipboard");
    std::lock_guard lock(mutex_);
    clipboard.push_back(std::move(text));
    return {};
  }
  Status open_url(std::string url) override {
    record("open:" + url);
    return {};
  }
  // Only noted, so the test process keeps running.
  void exit_app(int code) override { record("exit:" + std::to_string(code)); }

  // Returns a copy made under the lock, which stays valid while other threads go on recording.
  std::vector<std::string> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // Waits for a call named `name`; false after `limit`.
  bool wait_for(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    // The whole list is searched, so a call recorded before the wait began counts and returns at
    // once. A second call of the same name cannot be awaited this way.
    return changed_.wait_for(lock, limit, [&] { return std::ranges::find(calls_, name) != calls_.end(); });
  }

  int gate = 1;
  bool listing_fails = false, local_model = false;
  std::vector<std::string> devices;
  std::optional<std::string> in_use;
  std::vector<std::vector<std::string>> applied;
  std::vector<NoticeRequest> notices;
  std::vector<std::string> clipboard;

 private:
  void record(std::string call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
  }
  // Mutable so that the const calls() can lock it.
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> calls_;
};

class RecordingIcon final : public TrayIconHost {
 public:
  Status set_icon(const std::filesystem::path& picture) override {
    // A missing picture is refused before anything is stored, so picture_ keeps the last one that
    // was accepted.
    if (!std::filesystem::exists(picture)) return fail("No such file or directory (os error 2)");
    picture_ = picture;
    return {};
  }
  Status set_menu(std::vector<fw::MenuItem> items) override {
    menu = std::move(items);
    // Counts the updates, so setting an equal menu again can be told from not setting one.
    ++menus;
    return {};
  }
  Status set_tooltip(std::string text) override {
    tooltip = std::move(text);
    return {};
  }
  Status set_visible(bool v) override {
    visible = v;
    return {};
  }
  std::filesystem::path picture_;
  std::vector<fw::MenuItem> menu;
  int menus = 0;
  std::string tooltip;
  bool visible = true;
};

inline std::shared_ptr<settings::SettingsStore> make_store(const std::filesystem::path& dir) {
  settings::SettingsStoreConfig config;
  config.data_dir = dir;
  return std::make_shared<settings::SettingsStore>(std::move(config));
}

inline void change(settings::SettingsStore& store, const std::function<void(settings::AppSettings&)>& edit) {
  // ASSERT_TRUE returns from this helper only: a failed update marks the test as failed, but the
  // caller carries on.
  ASSERT_TRUE(store.update_settings(edit));
}

}  // namespace parlavo::tray::testing
