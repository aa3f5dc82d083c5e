/*
 * Drives the life of the one on-device engine: it loads a model into a mutex-guarded slot, takes
 * it out again to free it, and lets a background thread unload it after idle time. A load runs
 * from catalogue lookup through back-end choice to model and session, and the slot is filled
 * before the model id is published. That id decides later whether an engine handed back by a
 * recognition is kept or dropped. The loading flag, the watcher's control block and the slot each
 * have their own mutex, while activity time and reload requests are atomics. Construction goes
 * through create, because the watcher needs an existing shared owner.
 */
#include "managers/transcription/transcription_manager.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "managers/model/model_manager.hpp"
#include "managers/transcription/run_log.hpp"
#include "pipeline/kept_custom_words.hpp"
#include "pipeline/word_lists.hpp"
#include "runtime/json.hpp"
#include "runtime/log.hpp"
#include "runtime/named_thread.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::transcription {
namespace {

using settings::ModelUnloadTimeout;
using settings::TranscribeAcceleratorSetting;

// The cast truncates, so 1.9 ms is logged as 1ms.
std::int64_t millis_since(const Clock& clock, Clock::SteadyTime start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - start).count();
}

// Seconds of the idle limit; nothing for limits the watcher does not apply.
std::optional<std::uint64_t> idle_limit_seconds(ModelUnloadTimeout timeout) {
  switch (timeout) {
    case ModelUnloadTimeout::Min2: return 120;
    case ModelUnloadTimeout::Min5: return 300;
    case ModelUnloadTimeout::Min10: return 600;
    case ModelUnloadTimeout::Min15: return 900;
    case ModelUnloadTimeout::Hour1: return 3600;
    case ModelUnloadTimeout::Sec15: return 15;
    // These two share a result for different reasons: Never means no unload at all, while
    // Immediately is carried out by maybe_unload_immediately and makes the tick return before it
    // asks for a limit.
    case ModelUnloadTimeout::Never:
    case ModelUnloadTimeout::Immediately: return std::nullopt;
  }
  return std::nullopt;
}

// In seconds, compared with the limit and not with the measured idle time: limits of 300 and above
// arm a reload after an idle unload, 120 and 15 do not.
constexpr std::uint64_t kReloadAfterIdleMinLimit = 300;
// In milliseconds: input no older than this counts as the user being back.
constexpr std::uint64_t kRecentInputMs = 15'000;

}  // namespace

// The loading guard's state: shared with every guard so a guard may outlive
// a call on the manager.
struct TranscriptionManager::LoadingState {
  std::mutex mutex;
  // Set by try_take_loading_guard and cleared by the guard's destructor, both under the mutex, so
  // true means that a guard is alive or about to be handed out.
  bool is_loading = false;
  std::condition_variable loading_done;
};

// The watcher thread owns a share of this block, so it can still read the stop flag after the
// manager has been destroyed.
struct TranscriptionManager::WatcherControl {
  std::mutex mutex;
  std::condition_variable wake;
  bool stop = false;
  // A tick has something to look at: a loaded model's idle time, or a
  // reload that waits for the user's input. Without either the watcher
  // sleeps until a load.
  bool watching = false;
};

// Ownership of the right to load. Destroying it on whichever path ends the load, including an
// early return or an exception, clears the flag and wakes the waiters.
class TranscriptionManager::Guard final : public model::LoadingGuard {
 public:
  explicit Guard(std::shared_ptr<LoadingState> state) : state_(std::move(state)) {}
  ~Guard() override {
    {
      // The inner scope releases the mutex before the notification, so a woken waiter does not run
      // straight into a lock still held here.
      std::lock_guard lock(state_->mutex);
      state_->is_loading = false;
    }
    state_->loading_done.notify_all();
  }

 private:
  std::shared_ptr<LoadingState> state_;
};

// Replaces null collaborators with defaults, so later code can use them without a check. The
// library and the plain callbacks may stay empty and are tested where they are used.
TranscriptionManager::TranscriptionManager(TranscriptionManagerConfig config)
    : config_(std::move(config)),
      watcher_(std::make_shared<WatcherControl>()),
      loading_(std::make_shared<LoadingState>()) {
  if (!config_.clock) config_.clock = make_system_clock();
  if (!config_.lexicons) config_.lexicons = std::make_shared<pipeline::LexiconStore>();
  if (!config_.custom_words) config_.custom_words = std::make_shared<pipeline::KeptCustomWords>();
  if (!config_.run_engine) {
    config_.run_engine = [](LoadedEngine& engine, std::span<const float> samples, const RunRequest& request) {
      return run_transcribe_cpp(engine.session, samples, request);
    };
  }
  // Needs the clock set above. Without this stamp the last activity would be 0, the Unix epoch,
  // and the first idle check would see decades of idleness.
  touch_activity();
}

std::shared_ptr<TranscriptionManager> TranscriptionManager::create(TranscriptionManagerConfig config) {
  // Uses new because the constructor is private and out of reach for make_shared.
  std::shared_ptr<TranscriptionManager> manager(new TranscriptionManager(std::move(config)));
  // Must follow the creation of the shared pointer: inside the constructor weak_from_this would be
  // empty, and the watcher would end at its first tick.
  manager->start_idle_watcher();
  return manager;
}

TranscriptionManager::~TranscriptionManager() { shutdown(); }

void TranscriptionManager::start_idle_watcher() {
  // The watcher holds only a weak reference: the last real holder ends the
  // manager, and the watcher never has to join itself.
  watcher_thread_ = NamedThread("model-idle-watch", [weak = weak_from_this(), control = watcher_, interval = config_.idle_check_interval] {
    transcription_log()->debug("Idle watcher thread started");
    while (true) {
      {
        std::unique_lock lock(control->mutex);
        // Two waits in a row: this one sleeps without a time limit until there is something to
        // watch, the next one spaces the ticks. A stop ends both, since the second checks its
        // predicate at once and leaves the loop.
        control->wake.wait(lock, [&] { return control->stop || control->watching; });
        if (control->wake.wait_for(lock, interval, [&] { return control->stop; })) break;
      }
      // A strong reference for one tick only. If the other holders let go meanwhile, the
      // destructor runs on this thread at the end of the iteration, which is the case shutdown
      // handles by detaching; the next pass then sees the stop flag.
      const auto manager = weak.lock();
      if (!manager) break;
      manager->idle_watcher_tick();
      manager->refresh_watcher();
    }
    transcription_log()->debug("Idle watcher thread shutting down gracefully");
  });
}

// Recomputes whether ticks are needed and wakes the thread only on the change from sleeping to
// watching. It locks the engine slot through is_model_loaded while holding the watcher mutex, so a
// caller must not hold the slot: that would deadlock.
void TranscriptionManager::refresh_watcher() {
  bool woken = false;
  {
    std::lock_guard lock(watcher_->mutex);
    const bool watching = reload_after_idle_.load() || is_model_loaded();
    woken = watching && !watcher_->watching;
    watcher_->watching = watching;
  }
  if (woken) watcher_->wake.notify_all();
}

void TranscriptionManager::shutdown() {
  {
    // Setting the flag under the mutex keeps the watcher from missing it between testing its
    // predicate and going to sleep.
    std::lock_guard lock(watcher_->mutex);
    watcher_->stop = true;
  }
  watcher_->wake.notify_all();
  // Makes repeated calls harmless: after a join or detach there is nothing left to wait for, as
  // when the destructor follows an explicit shutdown.
  if (!watcher_thread_.joinable()) return;
  if (watcher_thread_.id() == std::this_thread::get_id()) {
    // The watcher's own reference was the last one; it ends by itself.
    watcher_thread_.detach();
    return;
  }
  watcher_thread_.join();
  transcription_log()->debug("Idle watcher thread joined successfully");
}

void TranscriptionManager::emit_model_state(const model::ModelStateEvent& event) const {
  if (config_.emit) config_.emit(model::kModelStateChangedEvent, model::to_json(event));
}

bool TranscriptionManager::capabilities_known(const std::string& model_id) const {
  std::lock_guard lock(current_model_mutex_);
  return capabilities_known_.contains(model_id);
}

bool TranscriptionManager::is_model_loaded() const {
  {
    auto slot = lock_engine();
    if (slot.engine()) return true;
  }
  // An engine lent to a live worker is absent from the slot but still counts as loaded. Worker ids
  // start at 1, so 0 means that nobody holds it.
  return engine_lent_to_.load() != 0;
}

std::optional<std::string> TranscriptionManager::get_current_model() const {
  std::lock_guard lock(current_model_mutex_);
  return current_model_id_;
}

// When passing an id, fill the engine slot first: the refresh below asks whether a model is
// loaded, and an empty slot would leave a sleeping watcher asleep.
void TranscriptionManager::set_current_model(std::optional<std::string> id) {
  const bool loaded = id.has_value();
  {
    std::lock_guard lock(current_model_mutex_);
    current_model_id_ = std::move(id);
  }
  // An unload is seen by the watcher's next tick.
  if (loaded) refresh_watcher();
}

std::optional<std::string> TranscriptionManager::bound_backend() const {
  auto slot = lock_engine();
  // Looks at the slot alone, so unlike is_model_loaded it reports nothing for an engine that is
  // out on loan.
  if (!slot.engine()) return std::nullopt;
  return slot.engine()->backend_name;
}

bool TranscriptionManager::is_loading() const {
  std::lock_guard lock(loading_->mutex);
  return loading_->is_loading;
}

// Test and set happen under one lock, so of two simultaneous callers one gets the guard and the
// other gets null.
std::unique_ptr<model::LoadingGuard> TranscriptionManager::try_take_loading_guard() {
  std::lock_guard lock(loading_->mutex);
  if (loading_->is_loading) return nullptr;
  loading_->is_loading = true;
  return std::make_unique<Guard>(loading_);
}

// Returns both when the load ends and when the budget runs out, without telling the caller which;
// a caller has to check for the engine itself afterwards.
void TranscriptionManager::wait_for_loading() {
  std::unique_lock lock(loading_->mutex);
  const auto budget = config_.loading_wait_budget;
  if (!loading_->loading_done.wait_for(lock, budget, [&] { return !loading_->is_loading; })) {
    transcription_log()->error(
        "A model load has been running for more than {}s; no longer                  waiting for it",
        std::chrono::duration_cast<std::chrono::seconds>(budget).count());
  }
}

void TranscriptionManager::clear_slot() {
  // Declared outside the locked scope so that it outlives the lock. An empty slot yields a null
  // pointer, and destroying that does nothing.
  EnginePtr dropped;
  {
    auto slot = lock_engine();
    dropped = slot.take();
  }
  // Freed outside the lock: the engine's release may take a while.
}

Result<std::filesystem::path> TranscriptionManager::resolve_model_file(const std::string& model_id) const {
  const auto entry = config_.models->get_model_info(model_id);
  if (!entry) return fail("Model not found: " + model_id);
  if (!entry->is_downloaded) return fail("Model not available: " + model_id);
  if (entry->is_downloading) return fail("Model is currently downloading: " + model_id);
  const auto path = config_.models->models_dir() / entry->filename;
  std::error_code error;
  // The error-code overloads report a failed lookup as "does not exist" instead of throwing. A
  // partial file lying beside the model rejects it even when the final file is present.
  if (!std::filesystem::exists(path, error) || std::filesystem::exists(model::partial_path_of(path), error)) {
    return fail("Complete model file not found: " + model_id);
  }
  return path;
}

Status TranscriptionManager::fail_loading(const std::string& model_id, const std::optional<std::string>& name,
                                          std::string text) const {
  // The event takes a copy of the text, because the same string is moved into the returned error
  // afterwards.
  emit_model_state({"loading_failed", model_id, name, text});
  return fail(std::move(text));
}

// An explicit device index bypasses the settings entirely. Otherwise emulation or the Cpu setting
// gives the processor, Gpu probes for a back end, and any other setting stays at Auto with device
// 0.
Result<BackendChoice> TranscriptionManager::choose_backend(std::optional<std::uint64_t> device_index) const {
  const auto* library = config_.library.get();
  // Kept as a lambda so the devices are listed only on the two paths that need them; without a
  // library the list is empty.
  const auto devices = [&] {
    return library ? list_compute_devices(*library, config_.under_arm64_emulation)
                   : std::vector<transcribe_cpp::Device>{};
  };
  if (device_index) return backend_for_device(*device_index, devices());

  const auto settings = config_.settings->get_settings();
  const bool gpu = settings.transcribe_accelerator == TranscribeAcceleratorSetting::Gpu;
  BackendChoice choice;
  if (config_.under_arm64_emulation || settings.transcribe_accelerator == TranscribeAcceleratorSetting::Cpu) {
    choice.backend = transcribe_cpp::Backend::Cpu;
  } else if (gpu) {
    const auto available = [&](transcribe_cpp::Backend b) {
      return library && library->backend_available(transcribe_cpp::engine_id(b));
    };
    // Order is preference: Cuda wins when both are available. If neither is, the choice keeps its
    // Auto default and the load still goes ahead.
    if (available(transcribe_cpp::Backend::Cuda)) {
      choice.backend = transcribe_cpp::Backend::Cuda;
    } else if (available(transcribe_cpp::Backend::Vulkan)) {
      choice.backend = transcribe_cpp::Backend::Vulkan;
    } else {
      transcription_log()->warn("No GPU backend available for transcribe.cpp; falling back to Auto");
    }
  }
  const std::int32_t stored = settings.transcribe_gpu_device;
  // A stored 0 equals the default and needs no check. A stored 2 is used only if a listed
  // non-processor device has index 2; otherwise a warning is logged and the device stays 0.
  if (!config_.under_arm64_emulation && gpu && stored > 0) {
    const auto listed = devices();
    const bool usable = std::ranges::any_of(
        listed, [&](const transcribe_cpp::Device& d) { return d.index == stored && !d.is_processor(); });
    if (usable) {
      choice.gpu_device = stored;
    } else {
      transcription_log()->warn("Stored transcribe GPU device index {} is no longer available; using auto", stored);
    }
  }
  return choice;
}

// Runs the whole load synchronously and does not take the loading guard itself;
// initiate_model_load takes it before calling.
Status TranscriptionManager::load_model(const std::string& model_id, std::optional<std::uint64_t> device_index) {
  const auto start = config_.clock->now();
  transcription_log()->debug("Starting to load model: {}", model_id);
  emit_model_state({"loading_started", model_id, std::nullopt, std::nullopt});

  const auto entry = config_.models->get_model_info(model_id);
  if (!entry) return fail("Model not found: " + model_id);
  if (!entry->is_downloaded) return fail_loading(model_id, entry->name, "Model not downloaded");
  auto path = resolve_model_file(model_id);
  if (!path) return std::unexpected(path.error());

  // From here on the previous model is gone, so a later failure leaves none loaded, whereas the
  // checks above fail with it still in place. Freeing first also avoids holding the slot's old
  // engine in memory beside the new one.
  clear_slot();
  // With the id cleared, an engine that a running recognition hands back during the load is
  // dropped by return_engine.
  set_current_model(std::nullopt);

  const auto choice = choose_backend(device_index);
  if (!choice) return fail_loading(model_id, entry->name, choice.error().message);

  if (!config_.library) {
    return fail_loading(model_id, entry->name,
                        fmt::format("Failed to load whisper model {}: the engine library is not available", model_id));
  }
  auto model = transcribe_cpp::Model::load(config_.library, *path, choice->backend, choice->gpu_device);
  if (!model) {
    return fail_loading(model_id, entry->name,
                        fmt::format("Failed to load whisper model {}: {}", model_id, model.error().display()));
  }
  // The name the model reports after loading, which tells what Auto resolved to; the log line
  // below shows it next to the requested back end.
  std::string backend_name = (*model)->backend_name();
  auto session = transcribe_cpp::Session::create(*model);
  if (!session) {
    return fail_loading(model_id, entry->name, fmt::format("Failed to create session for whisper model {}: {}",
                                                           model_id, session.error().display()));
  }
  const auto capabilities = (*model)->capabilities();
  config_.models->apply_engine_capabilities(model_id, capabilities.supports_streaming, capabilities.supports_translate,
                                            capabilities.supports_language_detect, capabilities.languages);
  {
    // Marked after the catalogue has received the real flags, so whoever sees the id here no
    // longer reads mere defaults. Unloading does not remove it.
    std::lock_guard lock(current_model_mutex_);
    capabilities_known_.insert(model_id);
  }
  transcription_log()->info(
      "Loaded whisper model '{}' (requested {}, gpu_device {}, bound backend '{}', supports_streaming={}, "
      "supports_translate={}, supports_language_detect={})",
      model_id, transcribe_cpp::to_string(choice->backend), choice->gpu_device, backend_name,
      capabilities.supports_streaming, capabilities.supports_translate, capabilities.supports_language_detect);

  auto engine = std::make_unique<LoadedEngine>(LoadedEngine{std::move(*session), std::move(backend_name)});
  {
    auto slot = lock_engine();
    // Only pointers change hands under the lock; the previous occupant ends up in the local
    // variable and is freed after the unlock.
    std::swap(slot.engine(), engine);
  }
  engine.reset();  // whatever another load put there meanwhile
  set_current_model(model_id);
  // Starts the idle countdown at the end of the load, so a slow load does not use up part of the
  // limit.
  touch_activity();

  // Sent once slot and id are both set, so a listener that queries the manager in response finds
  // the model loaded.
  emit_model_state({"loading_completed", model_id, entry->name, std::nullopt});
  transcription_log()->info("Successfully loaded transcription model: {} (took {}ms)", model_id,
                            millis_since(*config_.clock, start));
  return {};
}

// The guard is taken here and moved into the thread, so is_loading is already true when this
// returns. The captured shared pointer keeps the manager alive until the load has finished.
void TranscriptionManager::initiate_model_load() {
  const bool reload = reload_requested_.load();
  if (!reload && is_model_loaded()) return;
  auto guard = try_take_loading_guard();
  if (!guard) return;
  start_detached_thread("model load", [self = shared_from_this(), guard = std::move(guard), reload]() mutable {
    // Cleared before the load starts, so a request arriving while it runs is kept for the next
    // call.
    if (reload) self->reload_requested_.store(false);
    const auto selected = self->config_.settings->get_settings().selected_model;
    try {
      if (auto loaded = self->load_model(selected); !loaded) {
        transcription_log()->error("Failed to load model: {}", loaded.error().message);
      }
    } catch (...) {
      // An exception leaving a thread's function would terminate the process, so it ends here as a
      // log entry.
      transcription_log()->error("Failed to load model: {}", panic_message(std::current_exception()));
    }
    // Releases waiters as soon as the load is over, whether it succeeded or not.
    guard.reset();
  });
}

// If the engine is in use elsewhere, the slot is empty and nothing is freed here; clearing the id
// makes return_engine drop it later. The engine_freed callback comes after clear_slot because it
// expects the memory to be released already.
void TranscriptionManager::unload_model() {
  const auto start = config_.clock->now();
  transcription_log()->debug("Starting to unload model");
  clear_slot();
  set_current_model(std::nullopt);
  if (config_.engine_freed) config_.engine_freed();
  emit_model_state({"unloaded", std::nullopt, std::nullopt, std::nullopt});
  transcription_log()->debug("Model unloaded manually (took {}ms)", millis_since(*config_.clock, start));
}

void TranscriptionManager::maybe_unload_immediately(std::string_view label) {
  if (config_.settings->get_settings().model_unload_timeout != ModelUnloadTimeout::Immediately) return;
  if (!is_model_loaded()) return;
  transcription_log()->info("Immediately unloading model after {}", label);
  unload_model();
}

void TranscriptionManager::return_engine(EnginePtr engine, const std::string& model_id) {
  // An unloaded manager has no id, and an empty optional never equals a string, so that case takes
  // the dropping branch too.
  if (get_current_model() == model_id) {
    auto slot = lock_engine();
    // An engine already in the slot moves into the parameter and is destroyed after the lock is
    // released.
    std::swap(slot.engine(), engine);
  } else {
    transcription_log()->info("Model changed/unloaded during transcription; dropping stale engine (was '{}')",
                              model_id);
    engine.reset();
    if (config_.engine_freed) config_.engine_freed();
  }
}

void TranscriptionManager::idle_watcher_tick() {
  const auto settings = config_.settings->get_settings();
  if (settings.model_unload_timeout == ModelUnloadTimeout::Immediately) {
    // Also cancels a reload armed under an earlier setting, which lets the watcher go back to
    // sleep.
    reload_after_idle_.store(false);
    return;
  }
  if (reload_after_idle_.load()) {
    const auto fresh = config_.settings->get_settings();
    // Hosted recognition needs no local model and a loaded one needs no reload, so either cancels
    // the wait. An unknown input time or input older than 15 seconds leaves it armed for the next
    // tick.
    if (fresh.recognition_mode == settings::RecognitionMode::Hosted || is_model_loaded()) {
      reload_after_idle_.store(false);
    } else if (const auto idle = config_.input_idle_ms ? config_.input_idle_ms() : std::nullopt;
               idle && *idle <= kRecentInputMs) {
      reload_after_idle_.store(false);
      transcription_log()->info("User input after an idle unload; re-loading the model in the background");
      initiate_model_load();
    }
  }
  if (config_.is_recording && config_.is_recording()) {
    // Time spent recording counts as activity, so the countdown starts again from the last tick
    // that saw a recording.
    touch_activity();
    return;
  }
  const auto limit = idle_limit_seconds(settings.model_unload_timeout);
  if (!limit) return;
  const auto now = static_cast<std::uint64_t>(config_.clock->unix_millis());
  const auto last = last_activity_.load();
  // This is wall-clock time, which can be set back; without the clamp the unsigned subtraction
  // would wrap to a huge idle time and unload at once.
  const std::uint64_t idle = now > last ? now - last : 0;
  // Strictly more than the limit is required: with Min5, 300000 ms keeps the model and 300001 ms
  // unloads it. The cheap comparison comes first, so most ticks skip the engine lock.
  if (idle <= *limit * 1000 || !is_model_loaded()) return;
  const auto start = config_.clock->now();
  transcription_log()->info("Model idle for {}s (limit: {}s), unloading", idle / 1000, *limit);
  unload_model();
  transcription_log()->info("Model unloaded due to inactivity (took {}ms)", millis_since(*config_.clock, start));
  // The watcher refreshes right after this tick: an armed reload keeps it ticking to look for
  // input, otherwise it sleeps until the next load.
  if (*limit >= kReloadAfterIdleMinLimit) reload_after_idle_.store(true);
}

std::vector<transcribe_cpp::Device> list_compute_devices(const transcribe_cpp::Library& library,
                                                         bool under_arm64_emulation) {
  return library.list_compute_devices(under_arm64_emulation);
}

void init_transcribe_backends(const transcribe_cpp::Library& library, bool under_arm64_emulation) {
  // Installed before the back ends start, so that messages from their start-up are routed as well.
  library.install_log_callback();
  if (auto started = library.init_backends_default(); !started) {
    transcription_log()->warn("Failed to initialize transcribe-cpp backends: {}", started.error().display());
    // A failed start is only logged and skips the device listing; the caller gets no error.
    return;
  }
  if (under_arm64_emulation) {
    transcription_log()->warn(
        "Windows x64 build is running under emulation on an ARM64 host; disabling transcribe.cpp GPU acceleration "
        "and using CPU");
  }
  const auto devices = list_compute_devices(library, under_arm64_emulation);
  std::string listed;
  for (const auto& device : devices) {
    // Builds entries such as "A (x), B (y)"; the separator is left out while the string is still
    // empty.
    listed += fmt::format("{}{} ({})", listed.empty() ? "" : ", ", device.name, device.backend);
  }
  transcription_log()->info("transcribe-cpp initialized with {} compute device(s): [{}]", devices.size(), listed);
}

}  // namespace parlavo::transcription
