#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/bindings/error.hpp"
#include "engine/bindings/types.hpp"

namespace parlavo::transcribe_cpp {

struct Api;

// The engine library loaded at run time, and what is kept once per process
// about it: the outcome of the version check. Models keep their library
// loaded; the library itself is never unloaded (engine state may outlive
// every model, e.g. its log routing).
class Library {
 public:
  // The base version these bindings were made for.
  static constexpr std::string_view kBindingVersion = "0.1.3";

  static Result<std::shared_ptr<const Library>> open(const std::filesystem::path& path);
  // $PARLAVO_TRANSCRIBE_LIBRARY when set; else libtranscribe.so beside the
  // executable, in ../lib or ../lib/parlavo, the build tree's copy, and last
  // the loader's search path.
  static Result<std::shared_ptr<const Library>> open_default();
  static std::vector<std::filesystem::path> default_candidates();

  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const Api& api() const { return *api_; }

  // Loads the engine's default back ends.
  Result<void> init_backends_default() const;
  // Routes the engine's messages to the log (transcribe_cpp::log_callback).
  void install_log_callback() const;
  // Checks once that the engine's base version is this binding's; later
  // calls return the stored outcome.
  Result<void> check_version() const;
  // The engine's compute devices; under ARM64 emulation only processor ones.
  std::vector<Device> list_compute_devices(bool under_arm64_emulation) const;
  // Whether the engine offers the back end with this numeric id.
  bool backend_available(std::uint32_t engine_backend_id) const;
  // The error of a non-zero status of the operation (transcribe_cpp::status_error).
  Error status_error(std::int32_t status, std::string_view operation) const;

 private:
  Library(std::filesystem::path path, void* handle, std::unique_ptr<Api> api);

  std::filesystem::path path_;
  void* handle_;
  std::unique_ptr<Api> api_;
  mutable std::once_flag version_once_;
  mutable std::optional<Error> version_failure_;
};

// The leading digits and dots of a version text, trailing dots removed
// ("0.1.3-rc2" -> "0.1.3", "v0.1.3" -> "").
std::string base_version(std::string_view version);

// The engine's log callback: level 1 info, 2 warn, 3 error, 4 debug, 5 info;
// others dropped; trailing line feeds removed; logged under
// "transcribe_cpp::logging".
void log_callback(std::int32_t level, const char* text, void* user_data);

}  // namespace parlavo::transcribe_cpp
