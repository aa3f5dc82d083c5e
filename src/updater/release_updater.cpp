/*
 * Turns one UpdaterConfig into two operations that share only that config and the parsed key:
 * reading the manifest, and fetching, verifying and installing the package it names. build() comes
 * first, because check() relies on the version tested there. The UpdateInfo from check() is the
 * input of download_and_install(), which holds its version and file name against the signed
 * comment. Both fetches feed a handler that records the status and can stop the transfer, so the
 * status is judged before the way the fetch ended.
 */
#include "updater/release_updater.hpp"

#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

#include "http/address.hpp"
#include "http/fetch.hpp"
#include "runtime/json.hpp"
#include "updater/version.hpp"

namespace parlavo::updater {

namespace {

constexpr int kMaxRedirects = 5;
constexpr std::chrono::seconds kConnectTimeout{15};
constexpr std::chrono::seconds kReadTimeout{30};

http::FetchOptions fetch_options(bool allow_loopback_http) {
  http::FetchOptions options;
  options.connect_timeout = kConnectTimeout;
  options.read_timeout = kReadTimeout;
  options.max_redirects = kMaxRedirects;
  options.allow_loopback_http = allow_loopback_http;
  return options;
}

// Collects a small answer whole.
class TextHandler final : public http::ResponseHandler {
 public:
  bool on_head(const http::ResponseHead& head) override {
    status = head.status;
    return true;
  }
  bool on_body(std::span<const char> piece) override {
    // Tested before appending, so `body` never grows past kLimit: 1 << 20 is 1,048,576 bytes, and
    // a body of exactly that size still passes. Returning false ends the fetch short of Completed,
    // which check() reports as a manifest that is too large.
    if (body.size() + piece.size() > kLimit) return false;
    body.append(piece.data(), piece.size());
    return true;
  }
  static constexpr std::size_t kLimit = 1 << 20;
  long status = 0;
  std::string body;
};

// Streams the package to a file, reporting each piece.
class FileHandler final : public http::ResponseHandler {
 public:
  FileHandler(std::ofstream& out, const ChunkCallback& on_chunk) : out_(out), on_chunk_(on_chunk) {}
  bool on_head(const http::ResponseHead& head) override {
    // Stored before it is judged: a status outside 200 to 299 stops the transfer before an error
    // page reaches the file, and download_and_install() still has the number for its message.
    status = head.status;
    total_ = head.content_length;
    return head.status >= 200 && head.status < 300;
  }
  bool on_body(std::span<const char> piece) override {
    out_.write(piece.data(), static_cast<std::streamsize>(piece.size()));
    if (!out_) return false;
    if (on_chunk_) on_chunk_(piece.size(), total_);
    return true;
  }
  long status = 0;

 private:
  std::ofstream& out_;
  const ChunkCallback& on_chunk_;
  std::optional<std::uint64_t> total_;
};

// A missing key and a value of another type both give nothing, so "notes": null reads as absent
// instead of throwing.
std::optional<std::string> optional_text(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// A file of our own in `dir` that goes away with the object.
struct TempFile {
  explicit TempFile(const std::filesystem::path& dir) {
    auto pattern = (dir / "parlavo-update-XXXXXX").string();
    // mkstemp fills in the X's in place and creates the file. The descriptor is closed at once
    // because the package is written through a stream opened by path. On failure `path` stays
    // empty, which the caller and the destructor both test.
    const int fd = ::mkstemp(pattern.data());
    if (fd >= 0) {
      ::close(fd);
      path = pattern;
    }
  }
  ~TempFile() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove(path, ec);
  }
  std::filesystem::path path;
};

}  // namespace

std::string package_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  return std::string(url.substr(url.rfind('/') + 1));
}

Result<std::unique_ptr<ReleaseUpdater>> ReleaseUpdater::build(UpdaterConfig config) {
  auto key = parse_public_key(config.public_key);
  if (!key) return std::unexpected(key.error());
  const auto endpoint = config.release_base + std::string(kManifestPath);
  if (!http::address_allowed(endpoint, config.allow_loopback_http)) {
    return fail(fmt::format("the release address is not allowed: {}", endpoint));
  }
  // check() dereferences the same parse without a test, so a bad version has to stop here.
  if (!parse_version(config.current_version)) return fail("the running version is not a version");
  return std::unique_ptr<ReleaseUpdater>(new ReleaseUpdater(std::move(config), *key));
}

std::expected<std::optional<fw::UpdateInfo>, CheckFailure> ReleaseUpdater::check() const {
  const auto endpoint = config_.release_base + std::string(kManifestPath);
  TextHandler answer;
  const auto fetched = http::fetch(endpoint, fetch_options(config_.allow_loopback_http), answer);
  if (!fetched) return std::unexpected(CheckFailure{false, fetched.error().message});
  if (answer.status < 200 || answer.status >= 300) {
    return std::unexpected(CheckFailure{false, fmt::format("the release manifest answered {}", answer.status)});
  }
  if (*fetched != http::FetchEnd::Completed) return std::unexpected(CheckFailure{false, "the manifest is too large"});
  // With exceptions off, malformed text gives a discarded value, which is no object; the test
  // below thus covers broken JSON and a top-level array alike.
  const auto manifest = nlohmann::json::parse(answer.body, nullptr, false);
  if (!manifest.is_object()) return std::unexpected(CheckFailure{false, "the release manifest is not JSON"});
  const auto version_text = optional_text(manifest, "version");
  const auto version = version_text ? parse_version(*version_text) : std::nullopt;
  if (!version) return std::unexpected(CheckFailure{false, "the release manifest names no valid version"});
  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) {
    return std::unexpected(CheckFailure{false, "the release manifest has no platforms"});
  }
  const auto entry = platforms->find(config_.platform_key);
  // The one failure with no_platform set. It comes before the version comparison, so a missing
  // platform is reported even when the release is not newer.
  if (entry == platforms->end()) {
    return std::unexpected(CheckFailure{true, fmt::format("no entry for {}", config_.platform_key)});
  }
  // Not newer than the running version: no update, whatever the entry holds.
  if (compare(*version, *parse_version(config_.current_version)) <= 0) return std::nullopt;
  const auto url = entry->is_object() ? optional_text(*entry, "url") : std::nullopt;
  const auto signature = entry->is_object() ? optional_text(*entry, "signature") : std::nullopt;
  if (!url || !signature) {
    return std::unexpected(CheckFailure{false, fmt::format("the entry for {} is incomplete", config_.platform_key)});
  }
  fw::UpdateInfo info;
  // The manifest's own text, not the parsed numbers: it must equal the signed version exactly, so
  // a "+7" at its end has to stay.
  info.version = *version_text;
  info.current_version = config_.current_version;
  info.notes = optional_text(manifest, "notes");
  info.pub_date = optional_text(manifest, "pub_date");
  info.url = *url;
  info.signature = *signature;
  return info;
}

Status ReleaseUpdater::download_and_install(const fw::UpdateInfo& update, const ChunkCallback& on_chunk,
                                            const std::function<void()>& on_downloaded) const {
  if (config_.install_dir.empty()) return fail("no installation folder is known");
  if (!http::address_allowed(update.url, config_.allow_loopback_http)) {
    return fail(fmt::format("the package address is not allowed: {}", update.url));
  }
  std::error_code ec;
  const auto dir = config_.download_dir.empty() ? std::filesystem::temp_directory_path(ec) : config_.download_dir;
  TempFile package(dir);
  if (package.path.empty()) return fail(fmt::format("cannot create a file in {}", dir.string()));
  {
    std::ofstream out(package.path, std::ios::binary | std::ios::trunc);
    FileHandler handler(out, on_chunk);
    const auto fetched = http::fetch(update.url, fetch_options(config_.allow_loopback_http), handler);
    if (!fetched) return fail(fetched.error().message);
    if (handler.status < 200 || handler.status >= 300) {
      return fail(fmt::format("Download request failed with status: {}", http::status_text(handler.status)));
    }
    // Closing writes out what the stream still buffers, so a disk that fills at the last moment
    // shows in `!out`.
    out.close();
    if (*fetched != http::FetchEnd::Completed || !out) return fail("the package could not be stored");
  }
  // Runs before verification, so the caller has already acted on it when the signature is then
  // refused.
  if (on_downloaded) on_downloaded();
  // Nothing of the package is used before its signature holds, and the
  // signed comment names this very package and version: an older genuine
  // package cannot pass as this one.
  const auto comment = verify_file(package.path, update.signature, key_);
  if (!comment) return std::unexpected(comment.error());
  const auto name = package_file_name(update.url);
  if (comment_field(*comment, "file") != name || comment_field(*comment, "version") != update.version) {
    return fail(fmt::format("the signature is for another package: {}", *comment));
  }
  const auto zip = package.path;
  return install_package(zip, config_.install_dir, [&](const std::filesystem::path& executable) -> Status {
    std::error_code ignored;
    // A successful restart replaces the process and ~TempFile never runs, hence the removal by
    // hand. If restart fails, the destructor finds no file, which is no error.
    std::filesystem::remove(zip, ignored);  // extracted already; a started program leaves nothing behind
    if (!config_.restart) return fail("no way to start the new version");
    return config_.restart(executable);
  });
}

}  // namespace parlavo::updater
