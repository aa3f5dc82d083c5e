/*
 * Picks the capture device for a recording from the user's priority list and says when it had to
 * settle for something else. resolve_capture_device first tries answers that need no device
 * listing: an empty list, the default entry on top, a cached device, or a recent finding that
 * nothing was connected. Only then does it enumerate the devices, match the list against their
 * names and remember the outcome. The cache and the absence record each have their own mutex, and
 * no method holds both at once. current_microphone answers a similar question but uses neither
 * memory.
 */
#include "managers/audio/device_resolution.hpp"

#include "audio_toolkit/audio/duration_text.hpp"
#include "managers/audio/device_names.hpp"
#include "managers/audio/logs.hpp"
#include "settings/app_settings.hpp"
#include "settings/reply_writer.hpp"

namespace parlavo::recording {
namespace {

using audio_toolkit::compact_duration;
using SteadyClock = std::chrono::steady_clock;

// Keeps entry boundaries visible in the key, so the lists "a", "b" and "ab" get different keys.
constexpr char kUnitSeparator = '\x1f';

std::string list_key(const std::vector<std::string>& list) {
  std::string key;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i != 0) key.push_back(kUnitSeparator);
    key += list[i];
  }
  return key;
}

std::string_view reason_of(MatchKind kind) {
  switch (kind) {
    case MatchKind::Exact: return "name matches exactly";
    case MatchKind::Folded: return "name matches once the OS enumeration prefix is folded away";
    case MatchKind::DefaultEntry: return "the system-default entry names no device of its own";
  }
  return "";
}

std::optional<std::string> default_name(const std::vector<InputDeviceEntry>& devices) {
  // The first flagged entry wins; there is none when the default input or its name could not be
  // read.
  for (const auto& entry : devices)
    if (entry.info.is_default) return entry.info.name;
  return std::nullopt;
}

std::vector<std::string> names_of(const std::vector<InputDeviceEntry>& devices) {
  // Keeps enumeration order and repeated names, which the matching relies on to settle ties.
  std::vector<std::string> names;
  names.reserve(devices.size());
  for (const auto& entry : devices) names.push_back(entry.info.name);
  return names;
}

}  // namespace

std::string to_json(const std::vector<AudioDevice>& devices) {
  std::string out;
  settings::append_array(out, devices, [](std::string& to, const AudioDevice& device) {
    settings::ObjectWriter object(to);
    // The index goes out as a JSON string, not a number.
    settings::append_json_string(object.member("index"), device.index);
    settings::append_json_string(object.member("name"), device.name);
    settings::append_bool(object.member("is_default"), device.is_default);
    object.end();
  });
  return out;
}

std::vector<std::string> microphone_priority_list(const settings::AppSettings& settings) {
  // The lid check only writes a log line; the list returned is the same whether or not a clamshell
  // microphone is set.
  if (settings.clamshell_microphone) {
    // There is no lid to ask on this platform: it always counts as open.
    const auto start = SteadyClock::now();
    const bool closed = false;
    logs::manager()->debug("device resolve: clamshell_check={} (clamshell={})",
                           compact_duration(SteadyClock::now() - start), closed);
  }
  return settings.microphone_priority;
}

DeviceResolver::DeviceResolver(std::shared_ptr<audio_io::Host> host, std::chrono::milliseconds absent_window)
    : host_(std::move(host)), absent_window_(absent_window) {}

std::expected<std::vector<InputDeviceEntry>, audio_io::AudioError> DeviceResolver::list_input_devices() const {
  auto found = host_->enumerate_inputs();
  if (!found) return std::unexpected(found.error());
  // Failing to name the default input is not an error: the devices are still listed, just without
  // a name to compare for the default flag.
  std::optional<std::string> default_input;
  if (found->default_input)
    if (auto name = found->default_input->name()) default_input = *name;
  const auto& devices = found->devices;
  std::vector<InputDeviceEntry> entries;
  entries.reserve(devices.size());
  for (std::size_t i = 0; i < devices.size(); ++i) {
    const auto& device = devices[i];
    auto name = device.name();
    // A device whose name cannot be read is kept as "Unknown", so the indexes still follow the
    // host's enumeration.
    std::string shown = name ? *name : "Unknown";
    // The default is recognised by its name, so devices that share that name are all flagged.
    const bool is_default = default_input && *default_input == shown;
    entries.push_back({AudioDevice{std::to_string(i), std::move(shown), is_default}, device});
  }
  return entries;
}

std::optional<ResolvedDevice> DeviceResolver::from_cache(const std::string& top, std::size_t entries) {
  // With a single entry, no better choice can turn up to displace the cached device. A longer list
  // has to be matched afresh, because a higher entry may have been connected meanwhile.
  if (entries != 1) return std::nullopt;
  std::optional<audio_io::Device> cached;
  {
    std::lock_guard lock(cache_mutex_);
    // The device is copied out under the lock, so asking its name and logging happen without
    // holding it.
    if (device_cache_ && device_cache_->first == top) cached = device_cache_->second;
  }
  if (!cached) return std::nullopt;
  logs::manager()->debug("device resolve: cache hit for '{}'", top);
  auto name = cached->name();
  logs::manager()->info(
      "Recording on '{}' — the only microphone on the list, resolved once before and unchanged since",
      name ? *name : top);
  return ResolvedDevice{std::nullopt, std::move(cached)};
}

std::optional<ResolvedDevice> DeviceResolver::from_recent_absence(const std::string& key, const std::string& top) {
  std::optional<SteadyClock::time_point> since;
  {
    std::lock_guard lock(absent_mutex_);
    // The record counts only for the very same list, so an edited list is looked up at once.
    if (absent_since_ && absent_since_->first == key) since = absent_since_->second;
  }
  if (!since) return std::nullopt;
  const auto now = SteadyClock::now();
  const auto elapsed = now >= *since ? now - *since : SteadyClock::duration::zero();
  // The window ends exactly at its length: with 500 ms, an absence 499 ms old still answers and
  // one 500 ms old leads to a new enumeration. The old record is left in place and is overwritten
  // or cleared by that lookup.
  if (now >= *since && elapsed >= absent_window_) return std::nullopt;
  logs::manager()->debug("device resolve: '{}' was absent {} ago -> system default", top, compact_duration(elapsed));
  logs::manager()->info("Recording on the system default — nothing on the list was connected {} ago, '{}' at the top of it",
                        compact_duration(elapsed), top);
  // Carries the top entry as the one that was missed, just as the full lookup does when it finds
  // nothing.
  return ResolvedDevice{std::pair{top, DeviceFallback::SystemDefault}, std::nullopt};
}

ResolvedDevice DeviceResolver::resolve_capture_device(const settings::AppSettings& settings) {
  const auto list = microphone_priority_list(settings);
  if (list.empty()) {
    logs::manager()->debug("device resolve: no mic configured -> system default");
    logs::manager()->info("Recording on the system default — no microphone is configured");
    // An empty result means the system default with no fallback to report, since the user asked
    // for nothing else.
    return {};
  }
  const std::string& top = list.front();
  if (is_system_default_entry(top)) {
    logs::manager()->info("Recording on the system default — it is first choice on the list");
    return {};
  }
  // Both shortcuts come before the enumeration, which they exist to avoid.
  if (auto cached = from_cache(top, list.size())) return std::move(*cached);
  const auto key = list_key(list);
  if (auto absent = from_recent_absence(key, top)) return std::move(*absent);

  const auto start = SteadyClock::now();
  auto devices = list_input_devices();
  if (!devices) {
    logs::manager()->info(
        "Recording on the system default — the input devices could not be listed ({}), so '{}' cannot be looked up",
        devices.error().message(), top);
    // No absence is recorded here, because a failed listing says nothing about what is connected;
    // the next call tries again.
    return ResolvedDevice{std::pair{top, DeviceFallback::SystemDefault}, std::nullopt};
  }
  const auto match = match_priority_list(list, names_of(*devices));
  logs::manager()->debug("device resolve: enumerate={} (found={})", compact_duration(SteadyClock::now() - start),
                         match.has_value());
  if (!match) {
    {
      std::lock_guard lock(absent_mutex_);
      // Stamped after the enumeration, so the time spent listing does not use up the window. An
      // earlier record, also one for another list, is replaced.
      absent_since_.emplace(key, SteadyClock::now());
    }
    logs::manager()->info(
        "Recording on the system default — none of the {} microphone(s) on the list is connected, starting with '{}'",
        list.size(), top);
    return ResolvedDevice{std::pair{top, DeviceFallback::SystemDefault}, std::nullopt};
  }

  // Only the default entry has no device name, and it gets these words in the log.
  const std::string shown = match->device_name.value_or("the system default");
  if (match->position == 0)
    logs::manager()->info("Recording on '{}' — first choice on the list, {}", shown, reason_of(match->kind));
  else
    logs::manager()->info("Recording on '{}' — choice {} of {}, {}; '{}' is not connected", shown, match->position + 1,
                          list.size(), reason_of(match->kind), top);
  {
    std::lock_guard lock(absent_mutex_);
    // Something on the list is connected, so an earlier absence no longer holds.
    absent_since_.reset();
  }
  // A default entry on top has returned long before, so here it stands at a later position and the
  // result is always a fallback from the top entry.
  if (match->kind == MatchKind::DefaultEntry)
    return ResolvedDevice{std::pair{top, DeviceFallback::OtherChoice}, std::nullopt};

  // The match carries only a name, so the device handle is looked up again; among equal names the
  // first listed is taken.
  std::optional<audio_io::Device> device;
  for (const auto& entry : *devices)
    if (entry.info.name == *match->device_name) {
      device = entry.device;
      break;
    }
  // Only a one-entry list is cached, matching the test in from_cache. Its match is at position 0,
  // so a cached answer rightly carries no fallback.
  if (list.size() == 1 && device) {
    std::lock_guard lock(cache_mutex_);
    device_cache_.emplace(top, *device);
  }
  std::optional<std::pair<std::string, DeviceFallback>> fallback;
  // Position 0 is the user's first choice and leaves fallback empty; a later one names the top
  // entry that was passed over.
  if (match->position != 0) fallback.emplace(top, DeviceFallback::OtherChoice);
  return ResolvedDevice{std::move(fallback), std::move(device)};
}

void DeviceResolver::invalidate_device_cache() {
  {
    // The inner scope releases the first mutex before the second is taken. With both records gone,
    // the next resolve that needs a device lists them again.
    std::lock_guard lock(cache_mutex_);
    device_cache_.reset();
  }
  std::lock_guard lock(absent_mutex_);
  absent_since_.reset();
}

CurrentMicrophone DeviceResolver::current_microphone(const settings::AppSettings& settings) const {
  const auto list = microphone_priority_list(settings);
  auto devices = list_input_devices();
  // A failed listing gives neither a position nor a name.
  if (!devices) return {};
  const auto match = match_priority_list(list, names_of(*devices));
  // With no match, or an empty list, the default device is named but the position stays empty. A
  // matched default entry gives the same name together with its position in the list.
  if (!match) return {std::nullopt, default_name(*devices)};
  if (match->kind == MatchKind::DefaultEntry) return {match->position, default_name(*devices)};
  return {match->position, match->device_name};
}

}  // namespace parlavo::recording
