// A model file is several hundred megabytes: the download must stream it at
// the speed of the connection and hash it at the speed of the disk. Over
// loopback the network is no limit, so these figures show the cost of the
// download path itself: the bare transfer, the SHA-256 pass, and a whole
// download (checksum fetch, transfer into the partial file, progress events,
// verification, rename).

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include "managers/model/catalogue.hpp"
#include "managers/model/checksum.hpp"
#include "managers/model/model_manager.hpp"
#include "fake_service.hpp"
#include "http/fetch.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::model {
namespace {

namespace fs = std::filesystem;
// 67,108,864 bytes. Keep it a multiple of the 1 MiB block written below: the block count is a
// truncating division, and the throughput figures assume exactly this size.
constexpr std::size_t kFileBytes = 64 << 20;

// The served model file, the fake service, and a manager that downloads from it, all under one
// temporary root. The file and its checksum are in place before the service starts.
struct Release {
  Release() {
    std::string pattern = (fs::temp_directory_path() / "parlavo-models-bench-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    const fs::path file = root / "service" / "releases" / "models" / tier_filename(Tier::Light);
    fs::create_directories(file.parent_path());
    {
      // The inner scope closes the stream, so the hash below reads the complete file.
      std::ofstream out(file, std::ios::binary);
      std::string block(1 << 20, '\0');
      for (std::size_t i = 0; i < kFileBytes / block.size(); ++i) {
        // Marks one byte in every 4096. As j is a multiple of 4096, the cast keeps only i: block 3
        // gets the value 3 at 256 places, so the blocks differ.
        for (std::size_t j = 0; j < block.size(); j += 4096) block[j] = static_cast<char>(i + j);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
      }
    }
    // The suffix goes onto a copy of the path, so `file` itself still names the model.
    std::ofstream(fs::path(file) += ".sha256") << *sha256_file(file) << "\n";
    fake_service::Config service;
    service.data_dir = root / "service";
    service.stand_in_models = false;
    server = std::move(*fake_service::FakeService::start(service));
    settings = std::make_shared<settings::SettingsStore>(settings::SettingsStoreConfig{root / "data", {}});
    ModelManagerConfig config;
    config.app_data_dir = root / "data";
    config.settings = settings;
    config.release_base = server->release_base();
    config.resolve_resource = [](std::string_view) { return std::optional<fs::path>(); };
    config.limits.allow_loopback_http = true;
    manager = *ModelManager::create(std::move(config));
  }
  ~Release() {
    server->stop();
    // With an error code remove_all reports a failure instead of throwing, which in a destructor
    // would end the process.
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  fs::path root;
  std::unique_ptr<fake_service::FakeService> server;
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<ModelManager> manager;
};

// Built on the first call and shared by the benchmarks; each calls it before its loop, so the
// setup stays out of the timings.
Release& release() {
  static Release instance;
  return instance;
}

// Drops the body as it arrives, so neither disk nor hash adds to the transfer's figure.
class Discard final : public http::ResponseHandler {
 public:
  bool on_head(const http::ResponseHead&) override { return true; }
  bool on_body(std::span<const char> piece) override {
    benchmark::DoNotOptimize(piece.data());
    return true;
  }
};

void BM_BareTransfer(benchmark::State& state) {
  auto& r = release();
  http::FetchOptions options;
  options.allow_loopback_http = true;
  const auto url = tier_download_url(r.server->release_base(), Tier::Light);
  for (auto _ : state) {
    Discard discard;
    if (!http::fetch(url, options, discard)) state.SkipWithError("transfer failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
// Wall-clock time, because the benchmark thread's processor time would leave out its waiting for
// the service.
BENCHMARK(BM_BareTransfer)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Sha256File(benchmark::State& state) {
  const fs::path file = release().root / "service" / "releases" / "models" / tier_filename(Tier::Light);
  for (auto _ : state) benchmark::DoNotOptimize(sha256_file(file));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_Sha256File)->Unit(benchmark::kMillisecond);

void BM_WholeDownload(benchmark::State& state) {
  auto& r = release();
  const fs::path final_path = r.manager->models_dir() / tier_filename(Tier::Light);
  for (auto _ : state) {
    state.PauseTiming();
    // Untimed, so each iteration starts without the finished file. On the first there may be none,
    // which fs::remove does not treat as an error.
    fs::remove(final_path);
    state.ResumeTiming();
    // The id has to name the same tier as Tier::Light, the only model file the setup writes.
    if (!r.manager->download_model("tier-light")) state.SkipWithError("download failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_WholeDownload)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace parlavo::model
