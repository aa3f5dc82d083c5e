/*
 * Builds, stores and lists crash reports, one JSON file per report, named after its id. A new
 * report gets its text scrubbed and then cut before anything reaches the disk. Reading is strict:
 * the content must parse completely and carry the id of its file name. Listing doubles as
 * housekeeping, deleting what fails these checks and the oldest files beyond the limit. Ids are
 * checked before they become paths.
 */
#include "diagnostics/crash/report.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

#include "diagnostics/file_write.hpp"
#include "text/unicode.hpp"
#include "text/utf8.hpp"

namespace parlavo::diagnostics::crash {

namespace {

std::atomic<std::uint32_t> g_report_sequence{0};
// The fatal-signal handler shares this counter and must not block on a hidden lock, so a platform
// without lock-free atomics fails to build.
static_assert(std::atomic<std::uint32_t>::is_always_lock_free);

// Compared with lower-cased text, so entries must be lower case. A new entry also needs its first
// letter in the letter set tested in `scrub_providers`, or it is never compared.
constexpr std::array<std::string_view, 9> kProviderWords = {
    "mistral", "scaleway", "gladia", "openai", "hugging face", "huggingface", "voxtral", "whisper", "parakeet"};
constexpr std::array<std::string_view, 3> kPathMarkers = {"\\Users\\", "/Users/", "/home/"};

bool starts_char(std::string_view text, std::size_t pos) {
  // UTF-8 continuation bytes have the form 10xxxxxx; any other byte begins a character.
  return (static_cast<unsigned char>(text[pos]) & 0xC0) != 0x80;
}

std::string scrub_providers(std::string_view text) {
  // Words are looked up in the lower-cased copy while the output is taken from the original, so
  // one byte offset has to fit both. Lower-casing can change the byte length of some characters,
  // hence the size comparison.
  const std::string lower = text::to_lower(text);
  if (lower.size() != text.size()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    // Every word starts with one of these letters: most positions need no compare.
    if (std::string_view("msgohvwp").find(lower[pos]) != std::string_view::npos && starts_char(lower, pos)) {
      const std::string_view rest = std::string_view(lower).substr(pos);
      // Matches without regard to word boundaries: "OpenAI error" becomes "[…] error", and a name
      // inside a longer word is replaced too.
      const auto word = std::ranges::find_if(kProviderWords, [&](std::string_view w) { return rest.starts_with(w); });
      if (word != kProviderWords.end()) {
        out += "[…]";
        pos += word->size();
        continue;
      }
    }
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      out += text[pos++];
      continue;
    }
    // Decoding is used just to move `pos` past the whole character, so its bytes are copied
    // together; the decoded value is not needed.
    const std::size_t start = pos;
    (void)text::decode_next(text, pos);
    out.append(text.substr(start, pos - start));
  }
  return out;
}

std::string scrub_user_names(std::string text) {
  // One pass per marker, copying into a new text, so a long log with many
  // paths costs linear time.
  for (const std::string_view marker : kPathMarkers) {
    // Spares the copy for texts without this marker. Each marker's pass works on the result of the
    // one before.
    if (text.find(marker) == std::string::npos) continue;
    std::string out;
    out.reserve(text.size());
    // `copied` is where the text not yet in `out` begins, `search` where the next marker is looked
    // for. They differ after a marker with no name behind it.
    std::size_t copied = 0;
    std::size_t search = 0;
    while (true) {
      const std::size_t found = text.find(marker, search);
      if (found == std::string::npos) break;
      const std::size_t begin = found + marker.size();
      // Either slash ends the name: "/home/user1/a.log" becomes "/home/…/a.log". Without a further
      // slash the name reaches to the end of the text.
      std::size_t end = text.find_first_of("/\\", begin);
      if (end == std::string::npos) end = text.size();
      search = begin;
      // An empty segment, as in "/home//x", has nothing to hide. `search` has already moved past
      // the marker, so the loop still advances.
      if (end == begin) continue;
      // Copies up to and including the marker; the name itself is skipped by moving `copied` to
      // its end.
      out.append(text, copied, begin - copied);
      out += "…";
      copied = end;
      search = end;
    }
    // Adds the remainder after the last replaced name, or the whole text if nothing was replaced.
    out.append(text, copied, std::string::npos);
    text = std::move(out);
  }
  return text;
}

// The pointer leads into `object` and is valid only as long as that value lives unchanged.
const nlohmann::json* member(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Two levels of optional: the outer one is empty when the value has the wrong type, the inner one
// when the key is absent or null. Callers reject the report in the first case and accept the
// second.
std::optional<std::optional<std::string>> optional_text(const nlohmann::json& object, const char* key) {
  const auto* value = member(object, key);
  if (!value || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return std::nullopt;
  return std::optional<std::string>(value->get<std::string>());
}

// Does no check of its own; the functions that take an id from outside call `is_plain_id` first.
std::filesystem::path report_path(const std::filesystem::path& dir, std::string_view id) {
  return dir / (std::string(id) + ".json");
}

}  // namespace

// These words are stored in report files and form part of the ids, so changing one makes existing
// files unreadable, and the listing then deletes them.
std::string_view word(CrashKind kind) {
  switch (kind) {
    case CrashKind::panic:
      return "panic";
    case CrashKind::window_error:
      return "window_error";
    case CrashKind::unclean_exit:
      return "unclean_exit";
  }
  return "panic";
}

std::optional<CrashKind> parse_kind(std::string_view text) {
  // Goes through `word`, so both directions share one spelling. A new kind must be added to this
  // list as well, or its reports cannot be read back.
  for (const auto kind : {CrashKind::panic, CrashKind::window_error, CrashKind::unclean_exit}) {
    if (word(kind) == text) return kind;
  }
  return std::nullopt;
}

std::uint32_t next_report_sequence() { return g_report_sequence.fetch_add(1); }

std::string scrub(std::string_view text) { return scrub_user_names(scrub_providers(text)); }

std::string cut_marked(std::string text, std::size_t max_chars) {
  // The mark is added on top of the limit: a message of 1600 characters becomes 1500 and "…", 1501
  // in all.
  if (text::char_count(text) <= max_chars) return text;
  std::string out(text::prefix_chars(text, max_chars));
  out += "…";
  return out;
}

std::string format_utc(Clock::WallTime time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time.time_since_epoch()).count();
  // Division rounds toward zero, so times before 1970 are shifted first to round down. For -1
  // second: (-1 - 86399) / 86400 = -1 day, which leaves 86399 seconds in the day, giving
  // 1969-12-31T23:59:59Z.
  const std::int64_t days = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
  const std::int64_t in_day = seconds - days * 86400;
  const CivilDate date = civil_from_days(days);
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%04lld-%02u-%02uT%02lld:%02lld:%02lldZ", static_cast<long long>(date.year),
                date.month, date.day, static_cast<long long>(in_day / 3600), static_cast<long long>(in_day / 60 % 60),
                static_cast<long long>(in_day % 60));
  return buffer;
}

std::optional<Clock::WallTime> parse_utc(std::string_view text) {
  // The length is tested first, which makes the fixed positions that follow valid to read.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  // Accepts digits alone, so signs and spaces within a field are refused.
  const auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2), mi = number(14, 2),
             s = number(17, 2);
  if (!y || !mo || !d || !h || !mi || !s) return std::nullopt;
  const std::chrono::year_month_day date{std::chrono::year(*y), std::chrono::month(static_cast<unsigned>(*mo)),
                                         std::chrono::day(static_cast<unsigned>(*d))};
  // `ok()` refuses days the month does not have, such as 2026-02-30. Second 60 is let through for
  // leap seconds and counts as the first second of the next minute.
  if (!date.ok() || *h > 23 || *mi > 59 || *s > 60) return std::nullopt;
  return std::chrono::sys_days(date) + std::chrono::hours(*h) + std::chrono::minutes(*mi) + std::chrono::seconds(*s);
}

bool is_plain_id(std::string_view id) {
  // The id becomes part of a path, and with a separator or ".." that path could lead out of the
  // crash directory.
  return !id.empty() && id != "." && id != ".." && id.find_first_of("/\\:") == std::string_view::npos;
}

CrashReport new_report(const Clock& clock, CrashKind kind, std::string app_version, std::string_view message,
                       std::optional<std::string_view> location, std::optional<std::string> thread) {
  const std::uint32_t sequence = next_report_sequence();
  CrashReport report;
  // An example is "1767225600000-panic-0". The sequence number keeps reports of the same kind and
  // millisecond from sharing a file.
  report.id = std::to_string(clock.unix_millis()) + "-" + std::string(word(kind)) + "-" + std::to_string(sequence);
  report.kind = kind;
  report.at = format_utc(clock.wall_now());
  report.app_version = std::move(app_version);
  // Scrubbed before the cut: the other way round, a provider name split at the limit would no
  // longer be recognised and part of it would stay.
  report.message = cut_marked(scrub(message), kMaxMessageChars);
  if (location) report.location = cut_marked(scrub(*location), kMaxLocationChars);
  report.thread = std::move(thread);
  return report;
}

nlohmann::ordered_json to_json(const CrashReport& report) {
  // The ordered type keeps the keys in the order they are added here.
  nlohmann::ordered_json out;
  out["id"] = report.id;
  out["kind"] = word(report.kind);
  out["at"] = report.at;
  out["app_version"] = report.app_version;
  out["message"] = report.message;
  out["location"] = report.location ? nlohmann::ordered_json(*report.location) : nlohmann::ordered_json(nullptr);
  out["thread"] = report.thread ? nlohmann::ordered_json(*report.thread) : nlohmann::ordered_json(nullptr);
  return out;
}

std::string serialize(const CrashReport& report) { return to_json(report).dump(2); }

std::optional<CrashReport> parse_report(std::string_view text) {
  if (!text::is_valid_utf8(text)) return std::nullopt;
  const auto json = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!json.is_object()) return std::nullopt;
  CrashReport report;
  // All four texts are required; a missing or non-text value rejects the whole report. Keys not
  // looked up here are ignored.
  for (const auto& [key, field] : {std::pair{"id", &report.id}, std::pair{"at", &report.at},
                                   std::pair{"app_version", &report.app_version}, std::pair{"message", &report.message}}) {
    const auto* value = member(json, key);
    if (!value || !value->is_string()) return std::nullopt;
    *field = value->get<std::string>();
  }
  const auto* kind = member(json, "kind");
  if (!kind || !kind->is_string()) return std::nullopt;
  const auto parsed_kind = parse_kind(kind->get<std::string>());
  // An unknown kind rejects the report instead of falling back to a default.
  if (!parsed_kind) return std::nullopt;
  report.kind = *parsed_kind;
  auto location = optional_text(json, "location");
  auto thread = optional_text(json, "thread");
  if (!location || !thread) return std::nullopt;
  report.location = std::move(*location);
  report.thread = std::move(*thread);
  return report;
}

bool write_report(const std::filesystem::path& dir, const CrashReport& report) {
  // Checked before the directory is created, so a refused id leaves no trace on disk.
  if (!is_plain_id(report.id)) return false;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return false;
  return write_file_replacing(report_path(dir, report.id), serialize(report)).has_value();
}

std::optional<CrashReport> read_report(const std::filesystem::path& dir, std::string_view id) {
  if (!is_plain_id(id)) return std::nullopt;
  auto text = read_whole_file(report_path(dir, id), kMaxCrashReportBytes);
  if (!text) return std::nullopt;
  auto report = parse_report(*text);
  // A report whose content names another file is broken.
  if (!report || report->id != id) return std::nullopt;
  return report;
}

std::optional<std::string> delete_report(const std::filesystem::path& dir, std::string_view id) {
  // None also means success here, so callers that must tell a bad id from a deleted report have to
  // check the id themselves.
  if (!is_plain_id(id)) return std::nullopt;
  std::error_code ec;
  std::filesystem::remove(report_path(dir, id), ec);
  if (ec && ec != std::errc::no_such_file_or_directory) return ec.message();
  return std::nullopt;
}

std::vector<CrashReport> list_reports(const std::filesystem::path& dir) {
  // Keeps the path each report was found under, so that later removal uses the file actually seen.
  struct Listed {
    CrashReport report;
    std::filesystem::path path;
  };
  std::vector<Listed> listed;
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  // A directory that does not exist or cannot be opened counts as having no reports.
  if (ec) return {};
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // If the walk fails midway, the reports gathered so far are still sorted and returned.
    if (ec) break;
    const auto path = it->path();
    const std::string name = path.filename().string();
    // "x.json" only: ".json" has no extension, "x.JSON" is not ours.
    if (name.size() <= 5 || !name.ends_with(".json")) continue;
    const std::string_view stem = std::string_view(name).substr(0, name.size() - 5);
    std::error_code removed;
    auto text = read_whole_file(path, kMaxCrashReportBytes);
    auto report = text ? parse_report(*text) : std::nullopt;
    // Reports that cannot be read, do not parse or carry another id than their file name are
    // removed, so other JSON files do not survive in this directory.
    if (!report || report->id != stem || !is_plain_id(stem)) {
      std::filesystem::remove(path, removed);
      continue;
    }
    listed.push_back({std::move(*report), path});
  }
  std::ranges::sort(listed, [](const Listed& a, const Listed& b) {
    // The times `format_utc` writes have fixed width for four-digit years, so comparing them as
    // text gives time order; the id settles equal seconds.
    return std::tie(a.report.at, a.report.id) < std::tie(b.report.at, b.report.id);
  });
  std::vector<CrashReport> out;
  // The comparison keeps the unsigned subtraction from wrapping below zero. With 23 reports and a
  // limit of 20, drop is 3 and the entries 0 to 2, the oldest, are deleted.
  const std::size_t drop = listed.size() > kMaxReportsKept ? listed.size() - kMaxReportsKept : 0;
  for (std::size_t i = 0; i < listed.size(); ++i) {
    if (i < drop) {
      // By the listed path, never by a path made from the file's content.
      std::error_code removed;
      std::filesystem::remove(listed[i].path, removed);
      continue;
    }
    out.push_back(std::move(listed[i].report));
  }
  return out;
}

}  // namespace parlavo::diagnostics::crash
