#pragma once
// The self-update service on Linux: reads the release manifest, tells
// whether it offers a newer version for this platform, downloads the
// package, verifies its minisign signature before anything of it is used,
// and installs it over the installation folder.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/services/interfaces.hpp"
#include "runtime/error.hpp"
#include "updater/install.hpp"
#include "updater/minisign.hpp"

namespace parlavo::updater {

inline constexpr std::string_view kManifestPath = "/releases/stable/latest.json";
inline constexpr std::string_view kPlatformKey = "linux-x86_64";

struct UpdaterConfig {
  std::string release_base;  // the service's origin, without a trailing slash
  std::string public_key;    // Base64 of a minisign public-key file
  std::string current_version;
  std::string platform_key = std::string(kPlatformKey);
  std::filesystem::path install_dir;
  // Where the package waits while it is checked; the system's temporary folder when empty.
  std::filesystem::path download_dir;
  // Plain http to this machine (test builds only); https otherwise.
  bool allow_loopback_http = false;
  Restart restart;
};

struct CheckFailure {
  bool no_platform = false;  // the manifest has no entry for this platform
  std::string message;
};

using ChunkCallback = std::function<void(std::uint64_t chunk, std::optional<std::uint64_t> total)>;

class ReleaseUpdater {
 public:
  // Fails for a key that is no minisign public key or an address not allowed.
  static Result<std::unique_ptr<ReleaseUpdater>> build(UpdaterConfig config);

  // None when the manifest offers nothing newer than the running version.
  std::expected<std::optional<fw::UpdateInfo>, CheckFailure> check() const;
  // Returns only on failure when the install succeeds (the restart replaces
  // the process).
  Status download_and_install(const fw::UpdateInfo& update, const ChunkCallback& on_chunk,
                              const std::function<void()>& on_downloaded) const;

 private:
  ReleaseUpdater(UpdaterConfig config, MinisignKey key) : config_(std::move(config)), key_(key) {}

  UpdaterConfig config_;
  MinisignKey key_;
};

// The package's file name: the last step of the address's path.
std::string package_file_name(std::string_view url);

}  // namespace parlavo::updater
