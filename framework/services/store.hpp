#pragma once
// The key-value store service: one store per resolved file, each the settings
// library's KvStore (quiet-period autosave on the runtime's timers, atomic
// 0600 writes, an unreadable file kept aside), every one written at exit.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>

#include "framework/core/runtime.hpp"
#include "framework/core/service.hpp"
#include "runtime/clock.hpp"
#include "runtime/kv_store.hpp"

namespace parlavo::fw {

class KvStoreService : public Service {
 public:
  KvStoreService(std::filesystem::path app_data_dir, std::shared_ptr<Runtime> runtime,
                 std::shared_ptr<Clock> clock = make_system_clock());

  // A relative path resolves against the application data folder; the same
  // resolved path gives the same store.
  std::shared_ptr<runtime::KvStore> open(const std::filesystem::path& path);
  // Writes every store that changed; errors are logged, not returned.
  void save_all() noexcept;
  void on_exit(App&) override { save_all(); }

 private:
  std::filesystem::path app_data_dir_;
  std::shared_ptr<Runtime> runtime_;
  std::shared_ptr<Clock> clock_;
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<runtime::KvStore>> stores_;
};

}  // namespace parlavo::fw
