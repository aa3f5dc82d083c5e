/*
 * Keeps a small JSON file that tells the next start whether the previous run shut down. A run
 * writes it at start-up and removes it on an orderly end; a marker still there at the next start
 * is parsed and handed to `record_unclean_exit`, which writes a report unless that run already
 * left one of its own. The old marker has to be read before the new one is written, since both use
 * the same file name.
 */
#include "diagnostics/crash/marker.hpp"

#include <unistd.h>

#include <limits>
#include <system_error>

#include "diagnostics/crash/report.hpp"
#include "diagnostics/file_write.hpp"
#include "runtime/json.hpp"
#include "runtime/log.hpp"
#include "text/utf8.hpp"

namespace parlavo::diagnostics::crash {

std::string serialize(const Marker& marker) {
  nlohmann::ordered_json out;
  out["app_version"] = marker.app_version;
  out["started_at"] = marker.started_at;
  // An absent pid is written as null, not left out: `parse_marker` rejects a text without the key.
  out["pid"] = marker.pid ? nlohmann::ordered_json(*marker.pid) : nlohmann::ordered_json(nullptr);
  return out.dump();
}

std::optional<Marker> parse_marker(std::string_view text) {
  if (!text::is_valid_utf8(text)) return std::nullopt;
  // With exceptions off, malformed text yields a discarded value, which is not an object, so the
  // next check covers both cases.
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  const auto version = json.find("app_version");
  const auto started = json.find("started_at");
  const auto pid = json.find("pid");
  if (version == json.end() || !version->is_string() || started == json.end() || !started->is_string()) {
    return std::nullopt;
  }
  Marker marker{version->get<std::string>(), started->get<std::string>(), std::nullopt};
  if (pid != json.end() && !pid->is_null()) {
    // The range is checked before the narrowing cast: 4294967296 would otherwise become pid 0.
    // Negative numbers and fractions already fail the unsigned test.
    if (!pid->is_number_unsigned() || pid->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
      return std::nullopt;
    }
    marker.pid = static_cast<std::uint32_t>(pid->get<std::uint64_t>());
  } else if (pid == json.end()) {
    return std::nullopt;
  }
  return marker;
}

void write_running_marker(const std::filesystem::path& dir, std::string_view app_version, const Clock& clock) {
  const Marker marker{std::string(app_version), format_utc(clock.wall_now()), static_cast<std::uint32_t>(::getpid())};
  (void)write_file_replacing(dir / kMarkerFile, serialize(marker));
}

std::optional<Marker> read_running_marker(const std::filesystem::path& dir) {
  const auto text = read_whole_file(dir / kMarkerFile, kMaxSmallRecordBytes);
  // An unreadable file and a malformed one both give none, and start-up then records no unclean
  // exit.
  if (!text) return std::nullopt;
  return parse_marker(*text);
}

void remove_running_marker(const std::filesystem::path& dir) {
  std::error_code ec;
  // The error code overload does not throw, and a missing file is no error.
  std::filesystem::remove(dir / kMarkerFile, ec);
}

void record_unclean_exit(const std::filesystem::path& dir, const Marker& marker, const Clock& clock) {
  // Compared as instants; a start time that does not read as one is no record.
  const auto started = parse_utc(marker.started_at);
  if (!started) return;
  for (const auto& report : list_reports(dir)) {
    // Such a report tells of an earlier run and may carry the same second as this marker. If a run
    // starts at 10:00:00, it records its predecessor at 10:00:00 and then writes its own marker;
    // counting that report would hide this run's own unclean end.
    if (report.kind == CrashKind::unclean_exit) continue;
    const auto at = parse_utc(report.at);
    // Equality counts because both times have whole seconds: a panic within the first second after
    // a 10:00:00 start is also stamped 10:00:00. A report whose time cannot be read is passed
    // over.
    if (at && *at >= *started) return;
  }
  const std::string message = "The previous run (version " + marker.app_version + ", started " + marker.started_at +
                              ") ended without shutting down.";
  // The version is that of the run that ended, but the report's time is now, when the end was
  // noticed; the start time is kept in the message.
  const auto report = new_report(clock, CrashKind::unclean_exit, marker.app_version, message, std::nullopt, std::nullopt);
  if (write_report(dir, report)) {
    log::get(kLogTarget)->warn("crash: the previous run ended without shutting down (started {})", marker.started_at);
  }
}

}  // namespace parlavo::diagnostics::crash
