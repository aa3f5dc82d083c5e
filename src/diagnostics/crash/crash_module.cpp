/*
 * Ties the crash directory to one run of the application. Start-up turns a leftover running marker
 * into a report, writes this run's marker, installs the capture and then sets `dir_`; while `dir_`
 * is empty, the other methods write, list and send nothing. The user's stored choice decides
 * whether reports are deleted, announced or sent. Sends of the same report are kept apart by two
 * id sets under `send_mutex_`: one for ids being posted, one for ids already posted in this run.
 */
#include "diagnostics/crash/crash_module.hpp"

#include <system_error>

#include "diagnostics/crash/capture.hpp"
#include "diagnostics/crash/marker.hpp"
#include "diagnostics/support/log_tail.hpp"
#include "diagnostics/support/send.hpp"
#include "runtime/log.hpp"
#include "text/unicode.hpp"

namespace parlavo::diagnostics::crash {

namespace {

// Without a callback the answer is Ask, so nothing is sent or deleted on a choice nobody made.
settings::CrashReports choice_of(const CrashServices& services) {
  return services.crash_reports ? services.crash_reports() : settings::CrashReports::Ask;
}

}  // namespace

std::string crash_body(const CrashReport& report) {
  std::string body = "Crash report: " + std::string(word(report.kind)) + "\nat: " + report.at +
                     "\nversion: " + report.app_version + "\n";
  if (report.thread) body += "thread: " + *report.thread + "\n";
  if (report.location) body += "location: " + *report.location + "\n";
  body += "message: " + report.message;
  // Counted in characters, not bytes. The message stands last, so a cut takes the end of the
  // message first and keeps the header lines.
  if (text::char_count(body) <= support::kMaxBodyChars) return body;
  // One character fewer leaves room for the mark: with a limit of 4000, 3999 characters and "…"
  // make exactly 4000.
  return std::string(text::prefix_chars(body, support::kMaxBodyChars - 1)) + "…";
}

void CrashModule::init(const Result<std::filesystem::path>& app_data_dir) {
  const auto logger = log::get(kLogTarget);
  if (!app_data_dir) {
    logger->warn("crash: the app data directory is unknown; reports are off for this run");
    return;
  }
  const auto dir = *app_data_dir / kCrashDirName;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    logger->warn("crash: the report directory could not be created: {}", ec.message());
    return;
  }
  // Must come before the next call, which replaces the same marker file: afterwards the previous
  // run's start and version would be lost.
  if (const auto marker = read_running_marker(dir)) record_unclean_exit(dir, *marker, *services_.clock);
  write_running_marker(dir, services_.app_version, *services_.clock);
  if (services_.install_capture) {
    // A failed installation is logged and start-up goes on, so window errors and waiting reports
    // still work without the handlers.
    if (auto installed = install_crash_capture(dir, services_.app_version); !installed) {
      logger->warn("crash: {}", installed.error().message);
    }
  }
  // Set once the directory is known to exist. The early returns above leave it empty, which is how
  // the other methods know that reporting is off.
  dir_ = CrashDir{dir};
  // Listed after the marker check, so an unclean exit recorded a moment ago is among the waiting
  // reports.
  const auto waiting = list_reports(dir);
  if (waiting.empty()) return;
  logger->info("crash: {} report(s) waiting", waiting.size());
  switch (choice_of(services_)) {
    case settings::CrashReports::Never:
      // The result is ignored: a file that could not be removed is met again at the next start.
      for (const auto& report : waiting) (void)delete_report(dir, report.id);
      break;
    case settings::CrashReports::Always:
      if (services_.start_send) services_.start_send(kStartupSendDelay);
      break;
    case settings::CrashReports::Ask:
      if (services_.emit_pending) services_.emit_pending(static_cast<std::uint32_t>(waiting.size()));
      break;
  }
}

void CrashModule::record_window_error(std::string_view message, std::optional<std::string> source) {
  // `fetch_add` returns the value before the increment, so 0 to 4 are written and the sixth error
  // (n = 5) is logged as number 6. Errors count even when reporting is off or the write fails.
  const std::uint32_t n = window_errors_.fetch_add(1);
  if (n >= kMaxWindowErrorsWritten) {
    log::get(kLogTarget)->warn("crash: window error {} of this run, not written", n + 1);
    return;
  }
  if (!dir_) return;
  const auto report = new_report(*services_.clock, CrashKind::window_error, services_.app_version, message,
                                 source ? std::optional<std::string_view>(*source) : std::nullopt, std::nullopt);
  if (!write_report(dir_->path, report)) return;
  log::get(kLogTarget)->warn("crash: a window error was written down ({})", report.id);
  // Read after the report is on disk, so a send started from here finds the file, and under Never
  // the new file is removed again.
  switch (choice_of(services_)) {
    case settings::CrashReports::Ask:
      // Announces this one report, whereas start-up passes the number of all waiting reports.
      if (services_.emit_pending) services_.emit_pending(1);
      break;
    case settings::CrashReports::Always:
      if (services_.start_send) services_.start_send(std::chrono::seconds(0));
      break;
    case settings::CrashReports::Never:
      (void)delete_report(dir_->path, report.id);
      break;
  }
}

std::vector<CrashReport> CrashModule::pending() const {
  if (!dir_) return {};
  // Not a pure read, despite the const: listing also removes broken files and those beyond the
  // limit.
  return list_reports(dir_->path);
}

CrashOutcome CrashModule::discard_report(std::string_view id) {
  if (!dir_) return std::unexpected("unsupported");
  // Such an id cannot name a report file, so there is nothing to remove and the call succeeds, as
  // it does for a missing file.
  if (!is_plain_id(id)) return {};
  if (const auto error = delete_report(dir_->path, id)) {
    log::get(kLogTarget)->warn("crash: report {} could not be removed: {}", id, *error);
    return std::unexpected("io");
  }
  return {};
}

void CrashModule::discard_all() {
  // Works on a copy of the list, so deleting files does not disturb the loop. A failure is logged
  // by `discard_report` and the rest are still tried.
  for (const auto& report : pending()) (void)discard_report(report.id);
}

void CrashModule::remove_running_marker() {
  // Qualified because the member function hides the free function of the same name. A marker left
  // in place makes the next start look for an unclean exit.
  if (dir_) crash::remove_running_marker(dir_->path);
}

CrashOutcome CrashModule::send_report(account::AccountState& account, const CrashSendContext& context,
                                      std::string_view id) {
  if (!dir_) return std::unexpected("unsupported");
  if (!is_plain_id(id)) return std::unexpected("gone");
  {
    std::unique_lock lock(send_mutex_);
    // Waits while another send holds this id. If that send failed, this call goes on and posts the
    // report itself; if it succeeded, the check below returns success without posting.
    send_done_.wait(lock, [&] { return !in_flight_.contains(id); });
    if (sent_.contains(id)) {
      (void)delete_report(dir_->path, id);
      return {};
    }
    // Claims the id before the lock is released. The slow part then runs unlocked, so sends of
    // other reports need not wait for it.
    in_flight_.emplace(id);
  }
  // Every return after the claim has to go through this, or later sends of the id would wait for
  // good. It wakes all waiters because they share one condition variable but may wait for
  // different ids.
  const auto finish = [&](bool sent) {
    std::lock_guard lock(send_mutex_);
    in_flight_.erase(in_flight_.find(id));
    if (sent) sent_.emplace(id);
    send_done_.notify_all();
  };
  // Read after the wait, since the file may have been discarded meanwhile; that case ends as
  // "gone".
  const auto report = read_report(dir_->path, id);
  if (!report) {
    finish(false);
    return std::unexpected("gone");
  }
  support::SupportMessage message;
  message.kind = support::MessageKind::crash;
  message.body = crash_body(*report);
  message.app_version = services_.app_version;
  message.os = support::os_text();
  message.locale = support::locale_of(context.app_language);
  message.log = support::read_log_tail(context.log_dir);
  auto outcome = support::send(account, message);
  if (!outcome) {
    finish(false);
    return std::unexpected(outcome.error());
  }
  (void)delete_report(dir_->path, id);
  log::get(kLogTarget)->info("crash: report {} sent", id);
  // Comes after the deletion, and holds even if that failed: the id in `sent_` keeps a leftover
  // file from being posted again in this run.
  finish(true);
  return {};
}

void CrashModule::send_all_reports(account::AccountState& account, const CrashSendContext& context) {
  if (!dir_) return;
  // The list is taken once, so a report written during these sends is not part of this pass.
  for (const auto& report : list_reports(dir_->path)) {
    auto outcome = send_report(account, context, report.id);
    if (!outcome) {
      log::get(kLogTarget)->info("crash: automatic send stopped ({}); the reports stay", outcome.error());
      return;
    }
  }
}

}  // namespace parlavo::diagnostics::crash
