#pragma once
// The on-device recognition manager: owns the one loaded model (an engine
// session in the engine slot), loads the selected model on the back end the
// settings choose, tells the front end about every change of the model's
// state, unloads an idle model, and recognises whole recordings with it.
// One per process, shared by reference count.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "engine/bindings/transcribe_cpp.hpp"
#include "managers/model/events.hpp"
#include "managers/model/platform.hpp"
#include "managers/model/recognition_control.hpp"
#include "managers/transcription/live_feed.hpp"
#include "managers/transcription/recognition_run.hpp"
#include "pipeline/recognition_outcome.hpp"
#include "runtime/clock.hpp"
#include "runtime/error.hpp"
#include "runtime/named_thread.hpp"

namespace parlavo::settings {
class SettingsStore;
}
namespace parlavo::model {
class ModelManager;
}
namespace parlavo::pipeline {
class KeptCustomWords;
class LexiconStore;
}

namespace parlavo::transcription {

// One loaded model and the engine session on it. Dropping it frees the
// session first, then gives up the model reference.
struct LoadedEngine {
  transcribe_cpp::Session session;
  std::string backend_name;  // the engine's name of the back end it runs on
};
using EnginePtr = std::unique_ptr<LoadedEngine>;

// The engine slot, locked for as long as this lives.
class EngineSlot {
 public:
  EngineSlot(std::mutex& mutex, EnginePtr& slot) : lock_(mutex), slot_(&slot) {}
  EnginePtr& engine() { return *slot_; }
  // Takes the engine out, leaving the slot empty.
  EnginePtr take() { return std::move(*slot_); }

 private:
  std::unique_lock<std::mutex> lock_;
  EnginePtr* slot_;
};

// Runs one request on the engine. The manager catches whatever it throws and
// unloads the model; tests inject a runner that throws.
using EngineRunner = std::function<Result<RunOutput>(LoadedEngine& engine, std::span<const float> samples,
                                                     const RunRequest& request)>;

struct TranscriptionManagerConfig {
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<model::ModelManager> models;
  // The engine library; null when it could not be opened (every load then
  // fails with its own text).
  std::shared_ptr<const transcribe_cpp::Library> library;
  model::EventEmitter emit;
  std::shared_ptr<pipeline::LexiconStore> lexicons;  // a store of the default resources when null
  // The custom words and their index kept across dictations; own ones when null.
  std::shared_ptr<pipeline::KeptCustomWords> custom_words;
  std::shared_ptr<Clock> clock = make_system_clock();
  // How often the idle watcher looks at the model.
  std::chrono::milliseconds idle_check_interval{10'000};
  // How long a recognition waits for a running load.
  std::chrono::milliseconds loading_wait_budget{120'000};
  // Whether a recording runs; no recording manager counts as none.
  std::function<bool()> is_recording;
  // Milliseconds since the user's last keyboard or mouse input; nothing when
  // the system cannot say (the platform layer asks the X server or the
  // Wayland compositor).
  std::function<std::optional<std::uint64_t>()> input_idle_ms;
  EngineRunner run_engine;  // run_transcribe_cpp when empty
  // How long finish_live waits for a live worker's answer.
  std::chrono::milliseconds live_finalize_timeout{30'000};
  // The recording manager's label of the input device in use.
  std::function<std::optional<std::string>()> input_device_label;
  // Sees the live stream after every successful feed, on the worker's
  // thread (measurements and tests; nothing in the program reads the stream
  // before the finalize).
  std::function<void(const transcribe_cpp::Stream&, const transcribe_cpp::StreamUpdate&)> observe_stream;
  bool under_arm64_emulation = model::running_under_arm64_emulation();
  // Called on the unloading thread once an unload has freed the engine (or
  // a recognition running at the unload has dropped it), so the program can
  // give the model's freed memory back to the system; nothing when empty.
  std::function<void()> engine_freed;
};

class TranscriptionManager final : public model::RecognitionControl,
                                   public std::enable_shared_from_this<TranscriptionManager> {
 public:
  // Builds the manager with an empty slot and starts its idle watcher.
  static std::shared_ptr<TranscriptionManager> create(TranscriptionManagerConfig config);
  // Stops the idle watcher (see shutdown).
  ~TranscriptionManager() override;
  TranscriptionManager(const TranscriptionManager&) = delete;
  TranscriptionManager& operator=(const TranscriptionManager&) = delete;

  // Stops the idle watcher and waits for it, unless called on the watcher
  // itself. The watcher holds no strong reference, so dropping the last
  // holder always ends it.
  void shutdown();

  // Loads the model on the calling thread; a device index (headless job
  // only) picks the compute device instead of the settings.
  Status load_model(const std::string& model_id, std::optional<std::uint64_t> device_index);
  Status load_model(const std::string& model_id) override { return load_model(model_id, std::nullopt); }
  // Loads the selected model on a background thread unless a model is
  // loaded (and no reload was asked for) or a load runs already.
  void initiate_model_load();
  void unload_model() override;
  // Unloads at once when the user chose to keep no model loaded.
  void maybe_unload_immediately(std::string_view label);
  // Blocks while a load runs, at most the loading wait budget.
  void wait_for_loading();

  bool is_model_loaded() const;
  // Whether a load in this process has read what the model can do; until
  // then the catalogue's capability flags are only its defaults.
  bool capabilities_known(const std::string& model_id) const;
  std::optional<std::string> get_current_model() const override;
  bool is_loading() const override;
  std::unique_ptr<model::LoadingGuard> try_take_loading_guard() override;
  // The back-end name of the loaded model.
  std::optional<std::string> bound_backend() const;

  EngineSlot lock_engine() const { return EngineSlot(engine_mutex_, engine_); }
  // Puts an engine taken for `model_id` back, or drops it when the model
  // was changed or unloaded meanwhile.
  void return_engine(EnginePtr engine, const std::string& model_id);
  void emit_model_state(const model::ModelStateEvent& event) const;

  // Recognises one whole recording (16 kHz mono) and cleans its text.
  // Blocks for the whole run.
  Result<pipeline::TranscriptionOutput> transcribe(std::span<const float> samples);

  // The next background load reloads even a loaded model (the compute
  // device settings changed).
  void request_reload() { reload_requested_.store(true); }
  bool reload_requested() const { return reload_requested_.load(); }
  bool reload_after_idle() const { return reload_after_idle_.load(); }
  std::uint64_t last_activity() const { return last_activity_.load(); }

  // One look of the idle watcher: reload after input, unload after the idle
  // limit. The watcher thread calls it every idle check interval while a
  // model is loaded or a reload waits for input, and sleeps otherwise.
  void idle_watcher_tick();

  // Live-worker state, shared with the live workers.
  const std::shared_ptr<LiveFeed>& live_feed() const { return live_feed_; }
  std::atomic<std::uint64_t>& next_worker_id() { return next_worker_id_; }
  std::atomic<std::uint64_t>& active_worker() { return active_worker_; }
  std::atomic<std::uint64_t>& engine_lent_to() { return engine_lent_to_; }
  std::atomic<bool>& worker_stuck() { return worker_stuck_; }

  // The single live-worker slot: the receiving end and id of a new worker,
  // or nothing when a worker is active (or a race was lost).
  std::optional<std::pair<WorkerReceiver, std::uint64_t>> claim_live_worker(std::string_view label,
                                                                            bool wants_silence);
  // Lends the loaded engine to the worker; nothing when another worker holds
  // it or the slot is empty (the worker's feed is then detached and a
  // pending finalize answered).
  EnginePtr lend_engine(std::uint64_t worker_id, const std::string& model_id, WorkerReceiver& receiver);
  // Tells the dictation's worker to drop its work.
  void end_stream_feed();
  // Asks the dictation's worker for its text; blocks at most the finalize
  // timeout.
  LiveFinish finish_live();
  // Starts the chunked recogniser of Whisper-family models for a recording.
  void start_chunked();
  // Starts the live engine stream for a recording.
  void start_stream();

  // What the live workers read of the manager.
  void note_activity() { touch_activity(); }
  Result<RunOutput> run_engine(LoadedEngine& engine, std::span<const float> samples, const RunRequest& request) const {
    return config_.run_engine(engine, samples, request);
  }
  std::string input_device_label() const;
  const TranscriptionManagerConfig& config() const { return config_; }

 private:
  struct LoadingState;
  struct WatcherControl;
  struct RunPlan;
  class Guard;

  explicit TranscriptionManager(TranscriptionManagerConfig config);
  void start_idle_watcher();
  // Wakes the sleeping watcher when a tick has something to look at again.
  void refresh_watcher();
  void touch_activity() { last_activity_.store(static_cast<std::uint64_t>(config_.clock->unix_millis())); }
  void clear_slot();
  void set_current_model(std::optional<std::string> id);
  Result<std::filesystem::path> resolve_model_file(const std::string& model_id) const;
  Status fail_loading(const std::string& model_id, const std::optional<std::string>& name, std::string text) const;
  Result<BackendChoice> choose_backend(std::optional<std::uint64_t> device_index) const;
  Status check_engine_available() const;
  // The prompt, the request, the run and the loop guard: everything that
  // may fail by throwing inside the engine's reach.
  Result<RunOutput> run_with_loop_guard(LoadedEngine& engine, std::span<const float> samples, const RunPlan& plan);
  std::string unload_after_panic(EnginePtr engine, const std::string& panic_text);

  TranscriptionManagerConfig config_;

  mutable std::mutex engine_mutex_;
  mutable EnginePtr engine_;
  mutable std::mutex current_model_mutex_;
  std::optional<std::string> current_model_id_;
  std::set<std::string> capabilities_known_;  // under current_model_mutex_
  std::atomic<std::uint64_t> last_activity_{0};
  std::shared_ptr<WatcherControl> watcher_;
  NamedThread watcher_thread_;
  std::shared_ptr<LoadingState> loading_;
  std::atomic<bool> reload_requested_{false};
  std::atomic<bool> reload_after_idle_{false};

  std::shared_ptr<LiveFeed> live_feed_ = std::make_shared<LiveFeed>();
  std::atomic<std::uint64_t> next_worker_id_{1};
  std::atomic<std::uint64_t> active_worker_{0};
  std::atomic<std::uint64_t> engine_lent_to_{0};
  std::atomic<bool> worker_stuck_{false};
};

// Engine start-up, once per process: routes the engine's log, loads its
// default back ends and logs the compute devices.
void init_transcribe_backends(const transcribe_cpp::Library& library, bool under_arm64_emulation);
// The engine's compute devices (only processor ones under emulation).
std::vector<transcribe_cpp::Device> list_compute_devices(const transcribe_cpp::Library& library,
                                                         bool under_arm64_emulation);

}  // namespace parlavo::transcription
