// ModelManager::download_model: the file arrives in "<file>.partial", resumes
// from that file's length, is checked against its SHA-256 and only then gets
// its final name, with the checksum it passed recorded beside it for the
// engine.

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <system_error>

#include "engine/transcribe/checksum/recorded_checksum.hpp"
#include "http/fetch.hpp"
#include "managers/model/catalogue.hpp"
#include "managers/model/checksum.hpp"
#include "managers/model/model_manager.hpp"
#include "managers/model/log_targets.hpp"
#include "runtime/json.hpp"

namespace parlavo::model {
namespace {

namespace fs = std::filesystem;

bool is_success(long status) { return status >= 200 && status <= 299; }

bool is_tier(std::string_view model_id) {
  for (Tier tier : kTiers) {
    if (tier_id(tier) == model_id) return true;
  }
  return false;
}

std::optional<std::uint64_t> leading_number(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// "bytes 500-999/1000" starts at 500.
bool content_range_starts_at(const std::optional<std::string>& header, std::uint64_t offset) {
  if (!header || !header->starts_with("bytes ")) return false;
  return leading_number(std::string_view(*header).substr(6)) == offset;
}

// "bytes */1000": the length of the whole file when a range was refused.
std::optional<std::uint64_t> refused_range_length(const std::optional<std::string>& header) {
  if (!header || !header->starts_with("bytes */")) return std::nullopt;
  return leading_number(std::string_view(*header).substr(8));
}

// The file the received pieces go to.
class PartialFile {
 public:
  static Result<PartialFile> open(const fs::path& path, bool append) {
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) return fail(std::strerror(errno));
    return PartialFile(fd);
  }
  PartialFile(PartialFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  PartialFile& operator=(PartialFile&& other) noexcept {
    close();
    fd_ = std::exchange(other.fd_, -1);
    return *this;
  }
  ~PartialFile() { close(); }

  // 0, or the system's error number.
  int write(std::span<const char> piece) {
    while (!piece.empty()) {
      const ssize_t written = ::write(fd_, piece.data(), piece.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return errno;
      piece = piece.subspan(static_cast<std::size_t>(written));
    }
    return 0;
  }
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  explicit PartialFile(int fd) : fd_(fd) {}
  int fd_ = -1;
};

// What became of an answer's head.
enum class HeadOutcome { None, Accepted, RangeIgnored, RangeMisplaced, RangeRefused, AlreadyComplete, Failed };

// Receives one answer into the partial file and reports progress.
class Transfer final : public http::ResponseHandler {
 public:
  struct Context {
    const ModelManager& manager;
    const std::string& model_id;
    const fs::path& partial;
    const CancellationToken& token;
    const Clock& clock;
    std::chrono::milliseconds progress_interval;
  };

  Transfer(Context context, std::uint64_t offset) : context_(context), offset_(offset) {}

  bool on_head(const http::ResponseHead& head) override {
    outcome_ = judge(head);
    if (outcome_ != HeadOutcome::Accepted) return false;
    length_known_ = head.content_length.has_value();
    total_ = offset_ + head.content_length.value_or(0);
    auto file = PartialFile::open(context_.partial, offset_ != 0);
    if (!file) {
      outcome_ = HeadOutcome::Failed;
      failure_ = file.error().message;
      return false;
    }
    file_ = std::move(*file);
    downloaded_ = offset_;
    send_progress(false);
    return true;
  }

  bool on_body(std::span<const char> piece) override {
    if (context_.token.is_cancelled()) return false;
    if (const int error = file_->write(piece); error != 0) {
      failure_ = std::strerror(error);
      out_of_space_ = error == ENOSPC || error == EDQUOT;
      return false;
    }
    downloaded_ += piece.size();
    const auto now = context_.clock.now();
    const auto elapsed = now >= last_progress_ ? now - last_progress_ : Clock::SteadyTime::duration::zero();
    if (elapsed >= context_.progress_interval) send_progress(false);
    return true;
  }

  // The body has ended: the last progress event, then the file is closed.
  void finish() {
    send_progress(true);
    close();
  }
  void close() {
    if (file_) file_->close();
  }

  HeadOutcome outcome() const { return outcome_; }
  const std::string& failure() const { return failure_; }
  // The last write failed for want of space (or of quota).
  bool out_of_space() const { return out_of_space_; }
  std::uint64_t total() const { return total_; }
  bool length_known() const { return length_known_; }

 private:
  HeadOutcome judge(const http::ResponseHead& head) {
    if (offset_ != 0 && head.status == 200) return HeadOutcome::RangeIgnored;
    if (offset_ != 0 && head.status == 416) {
      if (refused_range_length(head.content_range) != offset_) return HeadOutcome::RangeRefused;
      // The partial file already holds the whole file.
      length_known_ = true;
      total_ = downloaded_ = offset_;
      return HeadOutcome::AlreadyComplete;
    }
    if (offset_ != 0 && is_success(head.status) && !content_range_starts_at(head.content_range, offset_)) {
      return HeadOutcome::RangeMisplaced;
    }
    if (!is_success(head.status)) {
      failure_ = "Failed to download model: HTTP " + http::status_text(head.status);
      return HeadOutcome::Failed;
    }
    return HeadOutcome::Accepted;
  }

  void send_progress(bool last) {
    double percentage = last ? 100.0 : 0.0;
    // Without a stated length the total is not known, so the share is not
    // either.
    if (length_known_ && total_ != 0) {
      percentage = static_cast<double>(downloaded_) / static_cast<double>(total_) * 100.0;
    }
    nlohmann::ordered_json payload;
    payload["model_id"] = context_.model_id;
    payload["downloaded"] = downloaded_;
    payload["total"] = total_;
    payload["percentage"] = percentage;
    context_.manager.emit(kDownloadProgressEvent, payload);
    last_progress_ = context_.clock.now();
  }

  Context context_;
  std::uint64_t offset_;
  HeadOutcome outcome_ = HeadOutcome::None;
  std::string failure_;
  bool out_of_space_ = false;
  std::optional<PartialFile> file_;
  std::uint64_t total_ = 0;
  std::uint64_t downloaded_ = 0;
  bool length_known_ = false;
  Clock::SteadyTime last_progress_{};
};

void remove_quietly(const fs::path& path) {
  std::error_code ignored;
  fs::remove(path, ignored);
}

}  // namespace

// Held by a running download: whatever way the download ends, its entry no
// longer reads as downloading and its registration is released.
class ModelManager::DownloadGuard {
 public:
  DownloadGuard(ModelManager& manager, std::string model_id, CancellationToken token)
      : manager_(manager), model_id_(std::move(model_id)), token_(std::move(token)) {}
  DownloadGuard(const DownloadGuard&) = delete;
  DownloadGuard& operator=(const DownloadGuard&) = delete;
  ~DownloadGuard() {
    if (disarmed_) return;
    manager_.set_downloading(model_id_, false);
    release();
  }

  // The final file is in place.
  void complete() {
    disarmed_ = true;
    {
      std::lock_guard lock(manager_.catalogue_mutex_);
      for (auto& entry : manager_.available_models_) {
        if (entry.id != model_id_) continue;
        entry.is_downloaded = true;
        entry.is_downloading = false;
        entry.partial_size = 0;
      }
    }
    release();
  }

 private:
  void release() {
    std::lock_guard lock(manager_.downloads_mutex_);
    const auto found = manager_.downloads_.find(model_id_);
    if (found != manager_.downloads_.end() && found->second.token.same_as(token_)) manager_.downloads_.erase(found);
  }

  ModelManager& manager_;
  std::string model_id_;
  CancellationToken token_;
  bool disarmed_ = false;
};

Status ModelManager::download_model(const std::string& model_id) {
  const auto entry = get_model_info(model_id);
  if (!entry) return fail("Model not found: " + model_id);
  const fs::path final_path = models_dir_ / entry->filename;
  std::error_code error;
  if (fs::exists(final_path, error)) {
    remove_quietly(partial_path_of(final_path));
    update_download_status();
    return {};
  }

  // One transfer per model: a second caller shares the running one, so two
  // transfers never write the same partial file.
  CancellationToken token;
  std::promise<Status> promise;
  {
    std::unique_lock lock(downloads_mutex_);
    if (const auto found = downloads_.find(model_id); found != downloads_.end()) {
      auto running = found->second.outcome;
      lock.unlock();
      manager_log()->info("A download of model {} is already running; waiting for it", model_id);
      return running.get();
    }
    downloads_.emplace(model_id, ActiveDownload{token, promise.get_future().share()});
  }
  Status result;
  try {
    DownloadGuard guard(*this, model_id, token);
    result = run_download(*entry, token, guard);
  } catch (const std::exception& failure) {
    result = fail(failure.what());
  }
  promise.set_value(result);
  return result;
}

Status ModelManager::run_download(const ModelInfo& entry, const CancellationToken& token, DownloadGuard& guard) {
  // The token is registered before the checksum is fetched, so a cancel
  // during the fetch already stops the download.
  auto expected = expected_checksum(entry, token);
  if (token.is_cancelled()) {
    manager_log()->info("Download cancelled for: {}", entry.id);
    return {};
  }
  if (!expected) return std::unexpected(expected.error());
  bool cancelled = false;
  if (auto transferred = transfer(entry, token, cancelled); !transferred || cancelled) return transferred;
  return install(entry, *expected, token, guard);
}

Result<std::optional<std::string>> ModelManager::expected_checksum(const ModelInfo& entry,
                                                                   const CancellationToken& token) const {
  if (!is_tier(entry.id)) return entry.source.sha256;
  ChecksumFetch fetch{entry.source.url + ".sha256", entry.id,         limits_.checksum_timeout,
                      limits_.allow_loopback_http,  limits_.max_checksum_bytes, token};
  auto checksum = fetch_tier_checksum(fetch);
  if (!checksum) {
    return fail("The download of " + entry.id + " cannot be checked and was not started (" +
                std::string(to_text(checksum.error())) + ").");
  }
  return std::optional<std::string>(std::move(*checksum));
}

// Steps from the resume offset to the end of the body and the size check.
Status ModelManager::transfer(const ModelInfo& entry, const CancellationToken& token, bool& cancelled) {
  const fs::path partial = partial_path_of(models_dir_ / entry.filename);
  std::uint64_t offset = 0;
  std::error_code error;
  if (fs::exists(partial, error)) {
    offset = fs::file_size(partial, error);
    if (error) return fail(error.message());
    manager_log()->info("Resuming download of model {} from byte {}", entry.id, offset);
  } else {
    manager_log()->info("Starting fresh download of model {} from {}", entry.id, entry.source.url);
  }
  set_downloading(entry.id, true);

  http::FetchOptions options;
  options.connect_timeout = limits_.connect_timeout;
  options.read_timeout = limits_.read_timeout;
  options.max_redirects = limits_.max_redirects;
  options.allow_loopback_http = limits_.allow_loopback_http;
  options.cancel = token.flag();
  const Transfer::Context context{*this, entry.id, partial, token, *clock_, limits_.progress_interval};
  for (;;) {
    options.headers.clear();
    if (offset != 0) options.headers.push_back("Range: bytes=" + std::to_string(offset) + "-");
    Transfer receiving(context, offset);
    const auto fetched = http::fetch(entry.source.url, options, receiving);
    receiving.close();
    if (token.is_cancelled() || (fetched && *fetched == http::FetchEnd::Cancelled)) {
      manager_log()->info("Download cancelled for: {}", entry.id);
      cancelled = true;
      return {};
    }
    if (!fetched) return fail(fetched.error().message);
    switch (receiving.outcome()) {
      case HeadOutcome::RangeIgnored:
        manager_log()->warn("Server doesn't support range requests for model {}, restarting download", entry.id);
        remove_quietly(partial);
        offset = 0;
        continue;
      case HeadOutcome::RangeMisplaced:
        manager_log()->warn("Server answered another range than byte {} for model {}, restarting download", offset,
                       entry.id);
        remove_quietly(partial);
        offset = 0;
        continue;
      case HeadOutcome::RangeRefused:
        // The partial file is longer than the served file (or the server
        // does not say how long that is): it can never be continued, and
        // asking again would only be refused again.
        manager_log()->warn("Server refused the range from byte {} for model {}, restarting download", offset,
                            entry.id);
        remove_quietly(partial);
        offset = 0;
        continue;
      case HeadOutcome::Failed:
        return fail(receiving.failure());
      case HeadOutcome::AlreadyComplete:
        receiving.finish();
        return {};
      case HeadOutcome::Accepted:
      case HeadOutcome::None:
        break;
    }
    if (*fetched == http::FetchEnd::StoppedByHandler) {
      // Without space a resume cannot succeed either, and the partial file
      // would keep the disk full for everything else that wants to write.
      if (receiving.out_of_space()) {
        remove_quietly(partial);
        return fail("Failed to write the download of " + entry.id + ": " + receiving.failure() +
                    "; its partial file was removed");
      }
      return fail(receiving.failure());
    }
    receiving.finish();
    if (!receiving.length_known() || receiving.total() == 0) return {};
    const auto size = fs::file_size(partial, error);
    if (error) return fail(error.message());
    if (size != receiving.total()) {
      remove_quietly(partial);
      return fail("Download incomplete: expected " + std::to_string(receiving.total()) + " bytes, got " +
                  std::to_string(size) + " bytes");
    }
    return {};
  }
}

// Verification, the final name and the catalogue update.
Status ModelManager::install(const ModelInfo& entry, const std::optional<std::string>& expected,
                             const CancellationToken& token, DownloadGuard& guard) {
  const fs::path final_path = models_dir_ / entry.filename;
  const fs::path partial = partial_path_of(final_path);
  const auto cancelled = [&] {
    if (!token.is_cancelled()) return false;
    manager_log()->info("Download cancelled for: {}", entry.id);
    return true;
  };
  if (cancelled()) return {};
  emit(kVerificationStartedEvent, nlohmann::ordered_json(entry.id));
  manager_log()->info("Verifying SHA256 for model {}...", entry.id);
  Status verified;
  try {
    verified = verify_sha256(partial, expected, entry.id);
  } catch (const std::exception& failure) {
    return fail(std::string("SHA256 task panicked: ") + failure.what());
  }
  if (!verified) return verified;
  // A cancel that came during the check still keeps the file from being
  // installed; the verified partial file stays for the next attempt.
  if (cancelled()) return {};
  emit(kVerificationCompletedEvent, nlohmann::ordered_json(entry.id));
  // The engine checks the file against this record before each use; a record
  // left from an earlier file must not outlive it.
  const auto recorded = expected ? model_checksum::record_checksum(final_path, *expected)
                                 : model_checksum::forget_checksum(final_path);
  if (!recorded) return recorded;
  std::error_code error;
  fs::rename(partial, final_path, error);
  if (error) return fail(error.message());
  guard.complete();
  emit(kDownloadCompleteEvent, nlohmann::ordered_json(entry.id));
  manager_log()->info("Successfully downloaded model {} to {}", entry.id, final_path.string());
  return {};
}

}  // namespace parlavo::model
