/*
 * Brings up what a recognition manager needs, in a fixed order: the tier files are written, the
 * settings store is opened on the same data directory, and the model manager is built on that
 * store. The recognition manager is created at a test's first call to manager(), so settings can
 * still be changed beforehand. Its model state events land in a recorder guarded by a mutex, where
 * tests compare them as text with what state() builds. Teardown stops the manager before the base
 * fixture goes down.
 */
#pragma once
// A recognition manager on the scriptable fake engine: a data directory with
// its settings store and model catalogue, both tier files on the disk, the
// events the manager sends and the log lines it writes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "managers/model/model_manager.hpp"
#include "managers/transcription/transcription_manager.hpp"
#include "pipeline/word_lists.hpp"
#include "runtime/json.hpp"
#include "settings/settings_store.hpp"
#include "tests/engine/fake_engine_fixture.hpp"
#include "tests/support/log_capture.hpp"

namespace parlavo::transcription::testing {

namespace fs = std::filesystem;
using nlohmann::json;

inline constexpr const char* kLightFile = "parlavo-tier-light-1.0.0.gguf";
inline constexpr const char* kStrongFile = "parlavo-tier-strong-1.0.0.gguf";

class EventRecord {
 public:
  // The returned function holds a pointer to this record, so the record must outlive whoever emits
  // through it. Events with another name are dropped.
  model::EventEmitter emitter() {
    return [this](std::string_view name, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex_);
      if (name == model::kModelStateChangedEvent) states_.push_back(payload.dump());
    };
  }
  // The model-state-changed payloads so far, as compact JSON.
  std::vector<std::string> states() const {
    std::lock_guard lock(mutex_);
    return states_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    states_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> states_;
};

// Payloads as the front end receives them.
inline std::string state(const char* type, json id = nullptr, json name = nullptr, json error = nullptr) {
  // The ordered type keeps the keys in insertion order, and the tests compare whole strings, so
  // these four lines must keep their order. An argument left out appears as null rather than as a
  // missing key.
  nlohmann::ordered_json out;
  out["event_type"] = type;
  out["model_id"] = id;
  out["model_name"] = name;
  out["error"] = error;
  return out.dump();
}

// Counts 16000 samples to the second, so silence(0.5) gives 8000 zeros; a fraction of a sample is
// cut off. The length must not be negative.
inline std::vector<float> silence(double seconds) {
  return std::vector<float>(static_cast<std::size_t>(seconds * 16000.0), 0.0F);
}

// Asks the predicate every 2 ms on the calling thread. The deadline is checked only after a failed
// try, so the predicate runs at least once even with a zero timeout.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

class ManagerTest : public engine_test::FakeEngineFixture {
 protected:
  void SetUp() override {
    FakeEngineFixture::SetUp();
    fs::create_directories(models_dir());
    std::ofstream(models_dir() / kLightFile) << "light";
    std::ofstream(models_dir() / kStrongFile) << "strong";
    settings_ = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{data_dir(), {}});
    change_settings([](settings::AppSettings& s) { s.selected_model = "tier-light"; });
    model::ModelManagerConfig models;
    models.app_data_dir = data_dir();
    models.settings = settings_;
    models.emit = [](std::string_view, const nlohmann::ordered_json&) {};
    models.resolve_resource = [](std::string_view) -> std::optional<fs::path> { return std::nullopt; };
    auto created = model::ModelManager::create(std::move(models));
    // The assertion leaves SetUp on failure, before the result is dereferenced on the next line.
    ASSERT_TRUE(created) << created.error().message;
    models_ = *created;
  }

  void TearDown() override {
    // A test that never called manager() has nothing to stop.
    if (manager_) {
      manager_->wait_for_loading();
      // Joins the idle watcher, so no tick can reach this fixture's event
      // recorder after the test.
      manager_->shutdown();
    }
    manager_.reset();
    FakeEngineFixture::TearDown();
  }

  fs::path data_dir() const { return dir_ / "data"; }
  fs::path models_dir() const { return data_dir() / "models"; }

  void change_settings(const std::function<void(settings::AppSettings&)>& change) {
    auto done = settings_->update_settings(change);
    ASSERT_TRUE(done) << done.error().message;
  }

  TranscriptionManagerConfig config() {
    TranscriptionManagerConfig config;
    config.settings = settings_;
    config.models = models_;
    config.library = library();
    config.emit = events_.emitter();
    config.lexicons = std::make_shared<pipeline::LexiconStore>(
        [](std::string_view) -> std::optional<fs::path> { return std::nullopt; });
    config.clock = clock_;
    config.idle_check_interval = std::chrono::hours(1);  // ticks are driven by the tests
    return config;
  }

  TranscriptionManager& manager() {
    if (!manager_) manager_ = TranscriptionManager::create(config());
    return *manager_;
  }

  void load_light() {
    auto loaded = manager().load_model("tier-light");
    ASSERT_TRUE(loaded) << loaded.error().message;
    // Drops the events of the load itself, so a test sees only what its own steps send.
    events_.clear();
  }

  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  std::shared_ptr<settings::SettingsStore> settings_;
  std::shared_ptr<model::ModelManager> models_;
  // Declared before manager_ and therefore destroyed after it, because the manager's emitter
  // points into this record.
  EventRecord events_;
  std::shared_ptr<TranscriptionManager> manager_;
};

}  // namespace parlavo::transcription::testing
