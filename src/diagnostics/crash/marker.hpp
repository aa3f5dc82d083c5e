#pragma once
// The running marker: present in the crash directory while the application
// runs, so a run that ends without shutting down is noticed at the next
// start and written down as an unclean exit.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "runtime/clock.hpp"

namespace parlavo::diagnostics::crash {

inline constexpr std::string_view kMarkerFile = "running";

struct Marker {
  std::string app_version;
  std::string started_at;
  std::optional<std::uint32_t> pid;
  bool operator==(const Marker&) const = default;
};

// Compact JSON: {"app_version":…,"started_at":…,"pid":…}.
std::string serialize(const Marker& marker);
std::optional<Marker> parse_marker(std::string_view text);

// This run's marker (now, this process), written into an existing `dir`;
// failures are ignored.
void write_running_marker(const std::filesystem::path& dir, std::string_view app_version, const Clock& clock);
std::optional<Marker> read_running_marker(const std::filesystem::path& dir);
void remove_running_marker(const std::filesystem::path& dir);

// Writes an unclean_exit report in the previous run's name unless that run
// wrote a panic or window error at or after its start.
void record_unclean_exit(const std::filesystem::path& dir, const Marker& marker, const Clock& clock);

}  // namespace parlavo::diagnostics::crash
