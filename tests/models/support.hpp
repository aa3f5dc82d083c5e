/*
 * Gives each model test its own server, folders and settings, and the means to see what a manager
 * did with them. A test publishes tier files, builds a manager from config(), runs it, and then
 * reads the server's journal, the recorded events, the log lines and the files on disk. The event
 * log and the scripted recognition guard their state with a mutex, so a test may read them while
 * another thread is still working. The emitter and the loading guard point back to the objects
 * that made them, which therefore have to outlive them.
 */
#pragma once
// Shared pieces of the model tests: a data directory with a settings store,
// the fake service publishing small model files, a record of the
// events and log lines, and a scriptable recognition manager.

#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "engine/transcribe/checksum/recorded_checksum.hpp"
#include "managers/model/catalogue.hpp"
#include "managers/model/checksum.hpp"
#include "managers/model/model_manager.hpp"
#include "managers/model/recognition_control.hpp"
#include "fake_service.hpp"
#include "runtime/json.hpp"
#include "runtime/log.hpp"
#include "settings/settings_store.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/settings/test_support.hpp"

namespace parlavo::model::testing {

namespace fs = std::filesystem;
using settings::testing::read_text;
using settings::testing::TempDir;
using settings::testing::write_text;

struct Event {
  std::string name;
  nlohmann::ordered_json payload;
  // Taken when the event is recorded, from a clock that never runs backwards, so the gap between
  // two events can be measured.
  std::chrono::steady_clock::time_point at;
};

class EventLog {
 public:
  EventEmitter emitter() {
    // Holds a pointer to this log, so the log must live longer than any manager that emits through
    // it.
    return [this](std::string_view name, const nlohmann::ordered_json& payload) {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), payload, std::chrono::steady_clock::now()});
    };
  }
  std::vector<Event> all() const {
    std::lock_guard lock(mutex_);
    return events_;
  }
  std::vector<Event> named(std::string_view name) const {
    std::vector<Event> out;
    // Walks a copy and holds no lock here. Taking the mutex around the call to all() would
    // deadlock, as the mutex is not recursive.
    for (auto& event : all()) {
      if (event.name == name) out.push_back(event);
    }
    return out;
  }
  // Names of every event but the progress events, in order.
  std::vector<std::string> milestones() const {
    std::vector<std::string> out;
    for (auto& event : all()) {
      if (event.name != kDownloadProgressEvent) out.push_back(event.name);
    }
    return out;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    events_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Log lines of every logger while it lives.
class LogLines {
 public:
  bool contains(std::string_view target, spdlog::level::level_enum level, std::string_view text) const {
    for (const auto& line : capture_.lines()) {
      // The whole message has to match, along with logger and level; mentions() is the looser
      // check for a part of a line.
      if (line.logger == target && line.level == level && line.message == text) return true;
    }
    return false;
  }
  bool mentions(std::string_view fragment) const { return position(fragment).has_value(); }
  // The index of the first line holding `fragment`.
  std::optional<std::size_t> position(std::string_view fragment) const {
    const auto lines = capture_.lines();
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].message.find(fragment) != std::string::npos) return i;
    }
    return std::nullopt;
  }

 private:
  parlavo::testing::LogCapture capture_;
};

// Logger names are compared whole by contains(). The last two differ by a single letter at the end
// of the word but belong to different loggers.
inline constexpr const char* kModelLog = "parlavo_app_lib::managers::model";
inline constexpr const char* kTiersLog = "parlavo_app_lib::commands::tiers";
inline constexpr const char* kTierLog = "parlavo_app_lib::tier";

// Bytes that differ from file to file and from position to position.
inline std::string model_bytes(std::size_t size, unsigned seed = 1) {
  std::string bytes(size, '\0');
  // The same seed and size give the same bytes each time. The state must not be zero, because the
  // shifts below would keep it there and yield only zero bytes; of all 32-bit seeds only
  // 1831433054 would cause that.
  std::uint32_t state = 2463534242U + seed;
  for (auto& byte : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    byte = static_cast<char>(state & 0xFF);
  }
  return bytes;
}

// Polls `predicate` until it holds; false when it did not within `timeout`.
template <class Predicate>
bool eventually(Predicate predicate, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The predicate is tried before the clock is read, so it runs at least once even with a timeout
  // of zero.
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The file's length; 0 while it does not exist.
inline std::uintmax_t size_of(const fs::path& path) {
  // The overload with an error code does not throw. It returns the largest possible value on
  // failure, which is why the error is checked before the size is used.
  std::error_code error;
  const auto size = fs::file_size(path, error);
  return error ? 0 : size;
}

// A recognition manager whose answers the test sets.
class ScriptedRecognition final : public RecognitionControl {
 public:
  std::optional<std::string> get_current_model() const override {
    std::lock_guard lock(mutex_);
    return current_;
  }
  bool is_loading() const override {
    std::lock_guard lock(mutex_);
    return loading_;
  }
  std::unique_ptr<LoadingGuard> try_take_loading_guard() override {
    std::lock_guard lock(mutex_);
    // Only one guard exists at a time. A second caller gets null until the first guard is
    // destroyed.
    if (loading_) return nullptr;
    loading_ = true;
    return std::make_unique<Guard>(*this);
  }
  Status load_model(const std::string& model_id) override {
    std::lock_guard lock(mutex_);
    // Recorded before the failure is considered, so failed attempts show up in loads() too. A
    // failed load leaves the current model as it was.
    loads_.push_back(model_id);
    if (load_failure_) return fail(*load_failure_);
    current_ = model_id;
    return {};
  }
  void unload_model() override {
    std::lock_guard lock(mutex_);
    ++unloads_;
    current_.reset();
  }

  void set_current(std::optional<std::string> id) {
    std::lock_guard lock(mutex_);
    current_ = std::move(id);
  }
  void fail_loads_with(std::string text) {
    std::lock_guard lock(mutex_);
    // Stays in force for every later load, as nothing resets it.
    load_failure_ = std::move(text);
  }
  std::vector<std::string> loads() const {
    std::lock_guard lock(mutex_);
    return loads_;
  }
  int unloads() const {
    std::lock_guard lock(mutex_);
    return unloads_;
  }

 private:
  // Ends the loading state when it is destroyed. Its destructor takes the owner's mutex, so it
  // must not be dropped while that mutex is held, nor after the owner is gone.
  struct Guard final : LoadingGuard {
    explicit Guard(ScriptedRecognition& owner) : owner(owner) {}
    ~Guard() override {
      std::lock_guard lock(owner.mutex_);
      owner.loading_ = false;
    }
    ScriptedRecognition& owner;
  };

  mutable std::mutex mutex_;
  std::optional<std::string> current_;
  std::optional<std::string> load_failure_;
  bool loading_ = false;
  std::vector<std::string> loads_;
  int unloads_ = 0;
};

// A data directory, its settings store and the fake service publishing
// small tier files.
class ModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_service::Config service;
    service.data_dir = temp_.path() / "service";
    service.stand_in_models = false;
    auto server = fake_service::FakeService::start(service);
    // The fatal assertion leaves SetUp at once, so a server that failed to start is never moved
    // from.
    ASSERT_TRUE(server) << server.error().message;
    server_ = std::move(*server);
    settings_ = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{data_dir(), {}});
  }

  fs::path data_dir() const { return temp_.path() / "data"; }
  // Where the fake service takes the model files it serves from.
  fs::path release_dir() const { return temp_.path() / "service" / "releases" / "models"; }
  fs::path models_dir() const { return data_dir() / "models"; }
  fs::path final_path(Tier tier) const { return models_dir() / tier_filename(tier); }
  fs::path partial_path(Tier tier) const { return partial_path_of(final_path(tier)); }

  // Puts the tier's file and its checksum file on the server.
  std::string publish(Tier tier, std::size_t size, unsigned seed = 1) {
    const auto content = model_bytes(size, seed);
    const fs::path file = release_dir() / tier_filename(tier);
    write_text(file, content);
    // The hash is taken from the file on disk, so the file has to be written first.
    const auto checksum = sha256_file(file);
    // Appending with += extends the file name itself, where / would name an entry below it. The
    // line holds the digest, two spaces and the name, and the download reads only the first word.
    write_text(fs::path(file) += ".sha256", *checksum + "  " + std::string(tier_filename(tier)) + "\n");
    return content;
  }

  void edit_settings(const std::function<void(settings::AppSettings&)>& change) {
    ASSERT_TRUE(settings_->update_settings(change));
  }
  settings::AppSettings stored() { return settings_->get_settings(); }

  ModelManagerConfig config() {
    ModelManagerConfig config;
    config.app_data_dir = data_dir();
    config.settings = settings_;
    config.emit = events_.emitter();
    config.release_base = server_->release_base();
    // Finds no bundled model, so construction copies nothing unless a test puts in its own
    // resolver.
    config.resolve_resource = [](std::string_view) { return std::optional<fs::path>(); };
    config.limits.allow_loopback_http = true;
    config.limits.read_timeout = std::chrono::seconds(5);
    return config;
  }
  std::shared_ptr<ModelManager> make_manager() { return make_manager(config()); }
  // Each call builds a new manager on the same folder and settings, which is how tests imitate a
  // restart. On failure the test is marked as failed and the caller gets null.
  std::shared_ptr<ModelManager> make_manager(ModelManagerConfig config) {
    auto manager = ModelManager::create(std::move(config));
    EXPECT_TRUE(manager) << manager.error().message;
    return manager ? *manager : nullptr;
  }

  // How many requests for the tier's model file (not its checksum) came.
  std::size_t file_requests(Tier tier) const {
    std::size_t count = 0;
    for (const auto& request : server_->journal()) {
      // A checksum request ends in .sha256 after the file name and is therefore not counted.
      if (request.target.ends_with(tier_filename(tier))) ++count;
    }
    return count;
  }

  // Members are destroyed in reverse order: the settings store and the server go before the event
  // log and the folder they work in, and the log capture goes last, so it still sees their closing
  // lines.
  LogLines log_;
  TempDir temp_;
  EventLog events_;
  std::unique_ptr<fake_service::FakeService> server_;
  std::shared_ptr<settings::SettingsStore> settings_;
};

}  // namespace parlavo::model::testing
