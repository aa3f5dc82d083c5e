/*
 * Routes log records to a filtered console and to a size-limited file. An environment value
 * becomes a list of target-prefix rules, or info level plus a warning held back until logging
 * runs; configure_logging then builds the sinks, installs them, opens the global level fully and
 * logs that warning through them. Each sink applies its own limit on the scale of level_number,
 * where a larger number means more detail. The file sink reads the shared LogLimits for each
 * record, so a changed limit takes effect at once, and it counts its bytes to know when to rotate.
 */
#include "shell/log_setup.hpp"

// Must stand before the include: pcre2.h maps its generic names to the functions for this code
// unit width, here 8 bits to match UTF-8 text.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>
#include <spdlog/details/os.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <mutex>

#include "runtime/log.hpp"
#include "text/utf8.hpp"

namespace parlavo::shell {
namespace fs = std::filesystem;

// Critical shares number 1 with error, so a limit of 1 lets both through.
int level_number(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return 5;
    case spdlog::level::debug: return 4;
    case spdlog::level::info: return 3;
    case spdlog::level::warn: return 2;
    case spdlog::level::err:
    case spdlog::level::critical: return 1;
    default: return 0;
  }
}

namespace {

std::optional<int> parse_level_name(std::string_view name) {
  std::string lower(name);
  // Takes each character as unsigned char, since std::tolower is undefined for negative values,
  // which bytes of non-ASCII text would be where char is signed.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  static const std::pair<const char*, int> kNames[] = {{"off", 0},  {"error", 1}, {"warn", 2},
                                                      {"info", 3}, {"debug", 4}, {"trace", 5}};
  for (const auto& [text, number] : kNames) {
    if (lower == text) return number;
  }
  return std::nullopt;
}

// Keeps empty pieces: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece. The
// result therefore has at least one element, which lets callers read the first without a check.
// The pieces are views into the caller's text and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    auto at = text.find(separator, start);
    parts.push_back(text.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// Compiles the pattern just to learn whether it is valid, then frees it; nothing is matched
// against it.
Status check_pattern(std::string_view pattern) {
  int code = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* compiled = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                       PCRE2_UTF | PCRE2_UCP, &code, &offset, nullptr);
  if (compiled) {
    pcre2_code_free(compiled);
    return {};
  }
  PCRE2_UCHAR message[256];
  pcre2_get_error_message(code, message, sizeof message);
  return fail("invalid filter pattern: " + std::string(reinterpret_cast<char*>(message)));
}

// "parlavo=debug" gives that prefix level 4, a bare "debug" gives level 4 to all targets, and a
// bare "parlavo" is taken as a prefix with level 5. A misspelt level standing alone is thus read
// as a target, while after '=' it is an error, as is an empty level.
Result<ConsoleFilter::Directive> parse_directive(std::string_view text) {
  auto parts = split(text, '=');
  if (parts.size() > 2) return fail("invalid logging spec '" + std::string(text) + "' (too many '=')");
  if (parts.size() == 2) {
    auto level = parse_level_name(parts[1]);
    if (!level) return fail("invalid logging spec '" + std::string(parts[1]) + "' (unknown level)");
    return ConsoleFilter::Directive{std::string(parts[0]), *level};
  }
  if (auto level = parse_level_name(text)) return ConsoleFilter::Directive{"", *level};
  return ConsoleFilter::Directive{std::string(text), 5};
}

}  // namespace

ConsoleFilter ConsoleFilter::info_for_all() {
  ConsoleFilter filter;
  filter.directives_.push_back({"", 3});
  return filter;
}

Result<ConsoleFilter> ConsoleFilter::parse(std::string_view value) {
  // Splits off the pattern first, so commas and '=' inside it are not taken for directives. A
  // second '/' is refused, which means the pattern itself cannot contain one.
  auto halves = split(value, '/');
  if (halves.size() > 2) return fail("invalid logging spec '" + std::string(value) + "' (too many '/')");
  if (halves.size() == 2) {
    if (auto st = check_pattern(halves[1]); !st) return std::unexpected(st.error());
  }
  ConsoleFilter filter;
  for (auto text : split(halves[0], ',')) {
    if (text.empty()) continue;
    auto directive = parse_directive(text);
    if (!directive) return std::unexpected(directive.error());
    filter.directives_.push_back(std::move(*directive));
  }
  // A value without any directive leaves the console with errors only.
  if (filter.directives_.empty()) filter.directives_.push_back({"", 1});
  return filter;
}

// The longest matching prefix decides, whatever the order of the directives; with equal lengths
// the later one wins because of the >=. With "info,parlavo=debug", a level 4 record of
// "parlavo_app_lib" matches both and passes under the longer prefix, while one of "other" has just
// the info rule and fails, 4 being above 3. A target that matches no directive is refused.
bool ConsoleFilter::allows(std::string_view target, int level) const {
  const Directive* best = nullptr;
  for (const auto& directive : directives_) {
    if (!target.starts_with(directive.target)) continue;
    if (!best || directive.target.size() >= best->target.size()) best = &directive;
  }
  return best && level <= best->level;
}

ConsoleFilterChoice console_filter_from_env(const char* value) {
  // A value that is not valid UTF-8 counts as unset and gives no warning, unlike one that fails to
  // parse. An empty value does get parsed, and yields the errors-only filter.
  if (value == nullptr || !text::is_valid_utf8(value)) return {ConsoleFilter::info_for_all(), std::nullopt};
  auto parsed = ConsoleFilter::parse(value);
  if (parsed) return {std::move(*parsed), std::nullopt};
  return {ConsoleFilter::info_for_all(),
          "ignoring the PARLAVO_LOG value '" + std::string(value) + "': " + parsed.error().message +
              "; the console falls back to info-level logging"};
}

namespace {

// The level in upper case, as the log file shows it.
class UpperLevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    // Indexed by spdlog's level values, trace 0 to off 6, so the order matters. Critical is
    // printed as ERROR, in line with level_number.
    static const char* kNames[] = {"TRACE", "DEBUG", "INFO", "WARN", "ERROR", "ERROR", "OFF"};
    std::string_view name = kNames[static_cast<int>(msg.level)];
    dest.append(name.data(), name.data() + name.size());
  }
  // spdlog copies a formatter by cloning its custom flags, so each copy gets an instance of its
  // own.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<UpperLevelFlag>(); }
};

std::unique_ptr<spdlog::formatter> make_line_formatter() {
  auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc);
  formatter->add_flag<UpperLevelFlag>('U').set_pattern("[%Y-%m-%d][%H:%M:%S][%n][%U] %v");
  return formatter;
}

class ConsoleSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  ConsoleSink(std::FILE* stream, ConsoleFilter filter) : stream_(stream), filter_(std::move(filter)) {}

 protected:
  // base_sink calls this with its mutex held, so lines from several threads do not mix.
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::string_view target(msg.logger_name.data(), msg.logger_name.size());
    if (!filter_.allows(target, level_number(msg.level))) return;
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    std::fwrite(line.data(), 1, line.size(), stream_);
    // A console is read as it happens, also when it is a pipe or a file.
    std::fflush(stream_);
  }
  void flush_() override { std::fflush(stream_); }

 private:
  std::FILE* stream_;
  ConsoleFilter filter_;
};

std::string utc_stamp(const Clock& clock) {
  std::time_t now = std::chrono::system_clock::to_time_t(clock.wall_now());
  std::tm parts{};
  gmtime_r(&now, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d_%H-%M-%S", &parts);
  return text;
}

// parlavo.log with rotation at 5,000,000 bytes: the current file and at most
// two earlier ones named by the UTC time they were retired.
class LogFileSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  LogFileSink(fs::path dir, std::shared_ptr<LogLimits> limits, std::shared_ptr<Clock> clock)
      : dir_(std::move(dir)), limits_(std::move(limits)), clock_(std::move(clock)) {
    // The error code keeps a failed folder creation from throwing. The file then fails to open,
    // file_ stays null and records are dropped without stopping the program.
    std::error_code ec;
    fs::create_directories(dir_, ec);
    open();
    if (size_ >= kMaxLogFileBytes) rotate();
  }
  ~LogFileSink() override { close(); }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (level_number(msg.level) > std::min<int>(limits_->level_limit.load(), 5)) return;
    spdlog::memory_buf_t line;
    formatter_->format(msg, line);
    // Rotates before writing, so a line is not split between files: at 4,999,950 bytes a line of
    // 80 would reach 5,000,030 and goes into the new file instead. A line that lands exactly on
    // the limit still fits.
    if (size_ + line.size() > kMaxLogFileBytes) rotate();
    if (!file_) return;
    size_ += std::fwrite(line.data(), 1, line.size(), file_);
  }
  void flush_() override {
    if (file_) std::fflush(file_);
  }

 private:
  fs::path current() const { return dir_ / "parlavo.log"; }

  void open() {
    // Append mode continues the file of an earlier run, so the count starts from its size on disk.
    // From then on size_ adds up what fwrite took, as the size on disk lags behind while output is
    // buffered.
    file_ = std::fopen(current().c_str(), "ab");
    std::error_code ec;
    size_ = file_ ? fs::file_size(current(), ec) : 0;
    if (ec) size_ = 0;
  }
  void close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
  }

  void drop_old_files() {
    std::vector<fs::path> old;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir_, ec)) {
      auto name = entry.path().filename().string();
      if (name.starts_with("parlavo_") && name.ends_with(".log")) old.push_back(entry.path());
    }
    // The stamp runs from year to second in fixed-width fields, so sorting by name is sorting by
    // age. The loop spares the last, newest entry, and writing i + 1 keeps the bound from wrapping
    // around when the list is empty.
    std::sort(old.begin(), old.end());
    for (std::size_t i = 0; i + 1 < old.size(); ++i) fs::remove(old[i], ec);
  }

  void rotate() {
    // The file is closed before it is renamed. Old files are dropped down to one first, so that
    // the file retired now makes two. If the rename fails, open continues the same file.
    close();
    drop_old_files();
    auto retired = dir_ / ("parlavo_" + utc_stamp(*clock_) + ".log");
    std::error_code ec;
    if (fs::exists(retired, ec)) fs::rename(retired, retired.string() + ".bak", ec);
    fs::rename(current(), retired, ec);
    open();
  }

  fs::path dir_;
  std::shared_ptr<LogLimits> limits_;
  std::shared_ptr<Clock> clock_;
  std::FILE* file_ = nullptr;
  std::uintmax_t size_ = 0;
};

}  // namespace

spdlog::sink_ptr make_log_file_sink(const fs::path& log_dir, std::shared_ptr<LogLimits> limits,
                                    std::shared_ptr<Clock> clock) {
  auto sink = std::make_shared<LogFileSink>(log_dir, std::move(limits), std::move(clock));
  sink->set_formatter(make_line_formatter());
  return sink;
}

namespace {

// Every sink but the console, through the distributing sinks that hold them.
void log_to_all_but_the_console(const std::vector<spdlog::sink_ptr>& sinks, const spdlog::details::log_msg& record) {
  for (const auto& sink : sinks) {
    // Hands records to the sinks directly, bypassing the logger's own level, so each sink's level
    // has to be checked here. Distributing sinks are entered rather than logged to, because a
    // console may sit inside one.
    if (dynamic_cast<ConsoleSink*>(sink.get()) != nullptr || !sink->should_log(record.level)) continue;
    if (auto* dist = dynamic_cast<spdlog::sinks::dist_sink_mt*>(sink.get())) {
      log_to_all_but_the_console(dist->sinks(), record);
      continue;
    }
    sink->log(record);
    sink->flush();
  }
}

}  // namespace

void log_beside_the_console(std::string_view target, std::string_view message) {
  const auto logger = log::get(target);
  // The record merely points at the name and the message, which is enough because the sinks are
  // called before this function returns.
  const spdlog::details::log_msg record(logger->name(), spdlog::level::critical,
                                        spdlog::string_view_t(message.data(), message.size()));
  log_to_all_but_the_console(logger->sinks(), record);
}

std::vector<spdlog::sink_ptr> configure_logging(LoggingConfig config) {
  std::vector<spdlog::sink_ptr> sinks;
  auto console = std::make_shared<ConsoleSink>(config.console_to_stderr ? stderr : stdout, config.console.filter);
  console->set_formatter(make_line_formatter());
  sinks.push_back(console);
  if (!config.log_dir.empty()) sinks.push_back(make_log_file_sink(config.log_dir, config.limits, config.clock));
  log::set_sinks(sinks);
  // Every record reaches the targets, which filter on their own.
  log::set_level(spdlog::level::trace);
  // Comes after the sinks and the level are set, so the warning reaches the new console and file.
  if (config.console.warning) log::get("parlavo_app_lib")->warn("{}", *config.console.warning);
  return sinks;
}

}  // namespace parlavo::shell
