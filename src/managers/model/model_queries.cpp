/*
 * Answers questions about models, tiers and hardware, and turns the answers into JSON. Device data
 * becomes a list of graphics devices, which together with the machine facts becomes a hardware
 * profile; the profile decides which tiers are offered. Installed and downloading flags come from
 * the model manager's entries, and the active one from the stored settings. Unknown hardware
 * values stay absent through the profile and become null in the JSON. The device list is the one
 * result kept between calls.
 */
#include "managers/model/model_queries.hpp"

#include <limits>

#include "managers/model/built_tiers.hpp"
#include "managers/model/catalogue.hpp"
#include "managers/model/platform.hpp"
#include "runtime/executor.hpp"
#include "runtime/json.hpp"
#include "settings/settings_store.hpp"

namespace parlavo::model {
namespace {

using nlohmann::ordered_json;

// Divisions by this round down, so a device with less than one MiB counts as 0.
constexpr std::uint64_t kMiB = 1048576;

// Fills only what depends on the tier itself, with text keys such as "tiers.light.name". The
// installed, downloading, active and recommended flags are left to tier_options.
TierOption tier_option(Tier tier) {
  const std::string word = tier == Tier::Light ? "light" : "strong";
  TierOption option;
  option.id = std::string(tier_id(tier));
  option.name_key = "tiers." + word + ".name";
  option.description_key = "tiers." + word + ".description";
  option.recommendation_key = "tiers." + word + ".recommendation";
  option.download_bytes = built_tier(tier).file_bytes;
  return option;
}

// Installed memory the strong tier wants beside the desktop, either way it
// runs (unknown counts as enough).
bool strong_ram_enough(const HardwareProfile& profile) {
  return !profile.total_ram_mb || *profile.total_ram_mb >= kStrongMinRamMb;
}

// On a graphics device with enough video memory (unknown counts as enough).
bool strong_runs_on_gpu(const HardwareProfile& profile) {
  return profile.gpu && (!profile.gpu->vram_mb || *profile.gpu->vram_mb >= kStrongMinVramMb);
}

// On the processor: the strong tier recognises on one thread at about a
// fifteenth of real time, so it needs a thread of its own beside capture,
// the live recogniser and the desktop (an unknown count does not qualify).
bool strong_runs_on_cpu(const HardwareProfile& profile) {
  return profile.cpu_threads && *profile.cpu_threads >= kStrongMinCpuThreads;
}

// Memory is required on both paths. With no graphics device and an unknown thread count the tier
// is not offered, while a graphics device with unknown video memory and unknown installed memory
// is enough.
bool offers_strong(const HardwareProfile& profile) {
  return strong_ram_enough(profile) && (strong_runs_on_gpu(profile) || strong_runs_on_cpu(profile));
}

template <class T>
ordered_json optional_json(const std::optional<T>& value) {
  return value ? ordered_json(*value) : ordered_json(nullptr);
}

}  // namespace

// Leaves out processors but keeps each device's own index as its id, not its place in the
// shortened list: a processor at index 0 and a graphics device at index 1 give one option with id
// 1. The name falls back to device.name when the description is empty.
std::vector<GpuDeviceOption> gpu_device_options(const std::vector<transcribe_cpp::Device>& devices) {
  std::vector<GpuDeviceOption> options;
  for (const auto& device : devices) {
    if (device.is_processor()) continue;
    options.push_back({static_cast<std::uint32_t>(device.index),
                       device.description.empty() ? device.name : device.description, device.total_memory / kMiB});
  }
  return options;
}

const std::vector<GpuDeviceOption>& GpuDeviceList::options() {
  // The devices are listed on the first call only, and callers arriving meanwhile wait for it. If
  // listing throws, call_once does not count it as done and the next call tries again. Without a
  // list function the options stay empty.
  std::call_once(once_, [this] {
    if (list_) options_ = gpu_device_options(list_());
  });
  return options_;
}

MachineFacts read_machine_facts() { return {available_cpu_threads(), installed_memory_bytes()}; }

// Describes the machine by the first graphics device alone; further devices do not affect the tier
// choice.
HardwareProfile hardware_profile(const std::vector<GpuDeviceOption>& gpus, const MachineFacts& facts) {
  constexpr std::uint64_t kMax32 = std::numeric_limits<std::uint32_t>::max();
  HardwareProfile profile;
  if (!gpus.empty()) {
    const auto& first = gpus.front();
    HardwareGpu gpu{first.name, std::nullopt};
    // Zero or a value beyond 32 bits is left unknown, which strong_runs_on_gpu then accepts as
    // enough.
    if (first.total_vram_mb >= 1 && first.total_vram_mb <= kMax32) {
      gpu.vram_mb = static_cast<std::uint32_t>(first.total_vram_mb);
    }
    profile.gpu = std::move(gpu);
  }
  // A count of zero is treated as unknown, and so does not qualify for the processor path.
  if (facts.cpu_threads && *facts.cpu_threads > 0) profile.cpu_threads = facts.cpu_threads;
  // Compared after the division, so the limit applies to MiB and the cast cannot cut the value:
  // 17179869184 bytes become 16384.
  if (facts.installed_memory_bytes && *facts.installed_memory_bytes / kMiB <= kMax32) {
    profile.total_ram_mb = static_cast<std::uint32_t>(*facts.installed_memory_bytes / kMiB);
  }
  return profile;
}

std::vector<ModelInfo> get_available_models(const ModelManager& models) { return models.get_available_models(); }

std::optional<ModelInfo> get_model_info(const ModelManager& models, std::string_view model_id) {
  return models.get_model_info(model_id);
}

// The stored choice, which can differ from the model that the recogniser reports in
// get_transcription_model_status.
std::string get_current_model(const ModelManager& models) { return models.settings().get_settings().selected_model; }

std::optional<std::string> get_transcription_model_status(const RecognitionControl& recognition) {
  return recognition.get_current_model();
}

bool is_model_loading(const RecognitionControl& recognition) { return recognition.is_loading(); }

// Relies on the flags of the last refresh and does not look at the disk.
bool local_recognition_is_possible(const ModelManager& models) {
  for (const auto& entry : models.get_available_models()) {
    if (entry.is_downloaded) return true;
  }
  return false;
}

std::vector<TierOption> tier_options(const ModelManager& models, const HardwareProfile& profile) {
  std::vector<TierOption> offer;
  if (offers_strong(profile)) {
    // The order carries meaning: the first option is the one marked as recommended below, so
    // strong leads whenever it is offered.
    offer = {tier_option(Tier::Strong), tier_option(Tier::Light)};
  } else {
    offer = {tier_option(Tier::Light)};
  }
  offer.front().recommended = true;
  // Read once before the loop, so that all options are compared with the same selection.
  const std::string selected = models.settings().get_settings().selected_model;
  for (auto& option : offer) {
    // An option without a catalogue entry keeps its default flags.
    if (const auto entry = models.get_model_info(option.id)) {
      option.installed = entry->is_downloaded;
      option.downloading = entry->is_downloading;
    }
    option.active = selected == option.id;
  }
  return offer;
}

AvailableAccelerators list_available_accelerators(GpuDeviceList& gpus) {
  AvailableAccelerators accelerators;
  if (running_under_arm64_emulation()) {
    // Under emulation only the processor can be chosen, yet the graphics devices are still listed
    // below.
    accelerators.transcribe = {"cpu"};
  } else {
    accelerators.transcribe = {"auto", "cpu", "gpu"};
  }
  accelerators.gpu_devices = gpus.options();
  return accelerators;
}

// Blocks the caller until the pool has run the listing, which is why capturing gpus by reference
// works. get() rethrows what the listing threw, and a standard exception becomes a failure here.
Result<AvailableAccelerators> get_available_accelerators(Executor& executor, GpuDeviceList& gpus) {
  try {
    return executor.submit_blocking([&gpus] { return list_available_accelerators(gpus); }).get();
  } catch (const std::exception&) {
    return fail("get_available_accelerators panicked");
  }
}

ordered_json to_json(const TierOption& option) {
  ordered_json out;
  out["id"] = option.id;
  out["name_key"] = option.name_key;
  out["description_key"] = option.description_key;
  out["recommendation_key"] = option.recommendation_key;
  out["download_bytes"] = option.download_bytes;
  out["installed"] = option.installed;
  out["downloading"] = option.downloading;
  out["active"] = option.active;
  out["recommended"] = option.recommended;
  return out;
}

ordered_json to_json(const std::vector<TierOption>& options) {
  ordered_json list = ordered_json::array();
  for (const auto& option : options) list.push_back(to_json(option));
  return list;
}

ordered_json to_json(const AvailableAccelerators& accelerators) {
  // Started as an array so that a machine without graphics devices gives [] and not null.
  ordered_json devices = ordered_json::array();
  for (const auto& device : accelerators.gpu_devices) {
    ordered_json entry;
    entry["id"] = device.id;
    entry["name"] = device.name;
    entry["total_vram_mb"] = device.total_vram_mb;
    devices.push_back(std::move(entry));
  }
  ordered_json out;
  out["transcribe"] = accelerators.transcribe;
  out["gpu_devices"] = std::move(devices);
  return out;
}

ordered_json to_json(const HardwareProfile& profile) {
  // Stays null without a graphics device. With one, it is an object whose vram_mb may itself be
  // null, so the two cases can be told apart.
  ordered_json gpu = nullptr;
  if (profile.gpu) {
    gpu = ordered_json::object();
    gpu["name"] = profile.gpu->name;
    gpu["vram_mb"] = optional_json(profile.gpu->vram_mb);
  }
  ordered_json out;
  out["gpu"] = std::move(gpu);
  out["cpu_threads"] = optional_json(profile.cpu_threads);
  out["total_ram_mb"] = optional_json(profile.total_ram_mb);
  return out;
}

}  // namespace parlavo::model
