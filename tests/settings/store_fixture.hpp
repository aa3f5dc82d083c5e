#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "runtime/clock.hpp"
#include "runtime/json.hpp"
#include "settings/data_dir.hpp"
#include "settings/settings_store.hpp"
#include "test_support.hpp"

namespace parlavo::settings::testing {

// A settings store over a temporary data directory with manual timers.
class SettingsStoreTest : public ::testing::Test {
 protected:
  std::filesystem::path data_dir() const { return temp_.path() / "data"; }
  std::filesystem::path store_file() const { return data_dir() / SETTINGS_STORE_FILE; }

  std::unique_ptr<SettingsStore> make_store() {
    return std::make_unique<SettingsStore>(
        SettingsStoreConfig{data_dir(), scheduler_.schedule(), clock_, std::chrono::milliseconds(100)});
  }
  SettingsStore& store() {
    if (!store_) store_ = make_store();
    return *store_;
  }
  // Starts over as a new process would: the file is read again.
  void restart() {
    store_.reset();
    store_ = make_store();
  }

  // Starts a new process over a data directory holding only `file_text`.
  void start_with_file(std::string_view file_text) {
    store_.reset();
    std::filesystem::remove_all(data_dir());
    write_text(store_file(), file_text);
    store_ = make_store();
    log_.clear();
  }
  void start_with_settings(const nlohmann::json& settings) {
    start_with_file(nlohmann::json{{"settings", settings}}.dump());
  }

  void write_store_file(const nlohmann::json& settings) {
    write_text(store_file(), nlohmann::json{{"settings", settings}}.dump());
  }
  nlohmann::json stored_settings() const { return nlohmann::json::parse(read_text(store_file()))["settings"]; }
  void pass_quiet_period() { scheduler_.advance(std::chrono::milliseconds(100)); }

  TempDir temp_;
  ManualScheduler scheduler_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  LogCapture log_;
  std::unique_ptr<SettingsStore> store_;
};

}  // namespace parlavo::settings::testing
