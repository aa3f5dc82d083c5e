#pragma once
// The questions the front end asks about on-device recognition: the
// catalogue, the selected and loaded model, the tiers this machine is
// offered and the accelerators it has.

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "engine/bindings/types.hpp"
#include "managers/model/model_manager.hpp"
#include "managers/model/recognition_control.hpp"
#include "runtime/error.hpp"

namespace parlavo {
class Executor;
}

namespace parlavo::model {

// One tier as the tier dialog draws it.
struct TierOption {
  std::string id;
  std::string name_key;
  std::string description_key;
  std::string recommendation_key;
  std::uint64_t download_bytes = 0;
  bool installed = false;
  bool downloading = false;
  bool active = false;
  bool recommended = false;

  bool operator==(const TierOption&) const = default;
};

struct GpuDeviceOption {
  std::uint32_t id = 0;  // the engine's device index
  std::string name;
  std::uint64_t total_vram_mb = 0;

  bool operator==(const GpuDeviceOption&) const = default;
};

struct AvailableAccelerators {
  std::vector<std::string> transcribe;
  std::vector<GpuDeviceOption> gpu_devices;
};

struct HardwareGpu {
  std::string name;
  std::optional<std::uint32_t> vram_mb;
};

struct HardwareProfile {
  std::optional<HardwareGpu> gpu;  // none: recognition runs on the processor
  std::optional<std::uint32_t> cpu_threads;
  std::optional<std::uint32_t> total_ram_mb;
};

// The engine's graphics devices, enumerated at the first use and kept for the
// process (enumeration loads the engine's back ends and probes hardware).
class GpuDeviceList {
 public:
  using Lister = std::function<std::vector<transcribe_cpp::Device>()>;
  explicit GpuDeviceList(Lister list) : list_(std::move(list)) {}

  const std::vector<GpuDeviceOption>& options();

 private:
  Lister list_;
  std::once_flag once_;
  std::vector<GpuDeviceOption> options_;
};

// Every device that is not a processor device, listed under its description
// (its name when the description is empty).
std::vector<GpuDeviceOption> gpu_device_options(const std::vector<transcribe_cpp::Device>& devices);

// What the machine reports besides the engine's devices.
struct MachineFacts {
  std::optional<std::uint32_t> cpu_threads;
  std::optional<std::uint64_t> installed_memory_bytes;
};
MachineFacts read_machine_facts();

HardwareProfile hardware_profile(const std::vector<GpuDeviceOption>& gpus, const MachineFacts& facts);

std::vector<ModelInfo> get_available_models(const ModelManager& models);
std::optional<ModelInfo> get_model_info(const ModelManager& models, std::string_view model_id);
std::string get_current_model(const ModelManager& models);
std::optional<std::string> get_transcription_model_status(const RecognitionControl& recognition);
// True while a model load runs.
bool is_model_loading(const RecognitionControl& recognition);
bool local_recognition_is_possible(const ModelManager& models);
// The strong tier is offered, and recommended, where it runs in real time
// with margin: with at least kStrongMinRamMb of installed memory, on a
// graphics device of at least kStrongMinVramMb or on at least
// kStrongMinCpuThreads logical processors. Elsewhere the light tier alone.
inline constexpr std::uint32_t kStrongMinRamMb = 8192;
inline constexpr std::uint32_t kStrongMinVramMb = 2048;
inline constexpr std::uint32_t kStrongMinCpuThreads = 4;

// The tiers this machine is offered, best first.
std::vector<TierOption> tier_options(const ModelManager& models, const HardwareProfile& profile);
AvailableAccelerators list_available_accelerators(GpuDeviceList& gpus);
// list_available_accelerators on the pool for blocking work.
Result<AvailableAccelerators> get_available_accelerators(Executor& executor, GpuDeviceList& gpus);

nlohmann::ordered_json to_json(const TierOption& option);
nlohmann::ordered_json to_json(const std::vector<TierOption>& options);
nlohmann::ordered_json to_json(const AvailableAccelerators& accelerators);
nlohmann::ordered_json to_json(const HardwareProfile& profile);

}  // namespace parlavo::model
