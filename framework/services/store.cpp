/*
 * Keeps a map from normalised path to open store, so callers naming the same file share one object
 * and its pending changes. Stores stay in the map until the service goes, which lets the exit pass
 * flush them.
 */
#include "framework/services/store.hpp"

#include "runtime/log.hpp"

namespace parlavo::fw {

namespace fs = std::filesystem;

KvStoreService::KvStoreService(fs::path app_data_dir, std::shared_ptr<Runtime> runtime, std::shared_ptr<Clock> clock)
    : app_data_dir_(std::move(app_data_dir)), runtime_(std::move(runtime)), clock_(std::move(clock)) {}

std::shared_ptr<runtime::KvStore> KvStoreService::open(const fs::path& path) {
  // Normalising is purely textual: "a/../s.json" and "s.json" share a store, but symbolic links
  // are not followed.
  const auto resolved = (path.is_absolute() ? path : app_data_dir_ / path).lexically_normal();
  // Held across the lookup and the opening, so two threads cannot create two stores for one file.
  std::lock_guard lock(mutex_);
  if (const auto it = stores_.find(resolved); it != stores_.end()) return it->second;
  runtime::KvStore::Options options;
  options.path = resolved;
  options.schedule = [runtime = runtime_](std::chrono::steady_clock::duration delay, std::function<void()> callback) {
    return runtime::CancelTimer(runtime->schedule_after(delay, std::move(callback)));
  };
  options.clock = clock_;
  options.logger = log::get("parlavo_app_lib::framework::store");
  auto store = runtime::KvStore::open(std::move(options));
  stores_.emplace(resolved, store);
  return store;
}

void KvStoreService::save_all() noexcept {
  std::lock_guard lock(mutex_);
  for (const auto& [path, store] : stores_) {
    if (auto written = store->flush(); !written) {
      log::get("parlavo_app_lib::framework::store")
          ->error("Could not write {}: {}", path.string(), written.error().message);
    }
  }
}

}  // namespace parlavo::fw
