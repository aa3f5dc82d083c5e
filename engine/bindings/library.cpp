/*
 * Loads the engine's shared library at run time, resolves its functions into an Api, and offers
 * the calls that need no model. open() runs dlopen and then resolve(), and hands out a Library
 * only when both succeed; open_default() chooses the path first. Opening does not compare
 * versions: that happens on the first check_version() call, whose outcome stays in the object for
 * later callers.
 */
#include "engine/bindings/library.hpp"

#include <dlfcn.h>

#include <cctype>
#include <cstdlib>

#include <fmt/format.h>

#include "engine/bindings/api.hpp"
#include "engine/bindings/text.hpp"
#include "runtime/resources.hpp"

namespace parlavo::transcribe_cpp {
namespace {

constexpr std::string_view kLibraryName = "libtranscribe.so";

Result<std::unique_ptr<Api>> resolve(void* handle, const std::filesystem::path& path) {
  auto api = std::make_unique<Api>();
// The macro returns from resolve() at the first symbol that is missing, so callers get either a
// complete Api or an error naming the library and the symbol.
#define PARLAVO_TRANSCRIBE_RESOLVE(name)                                                                     \
  api->name = reinterpret_cast<decltype(&::name)>(::dlsym(handle, #name));                                    \
  if (api->name == nullptr) return error(ErrorKind::Other, fmt::format("{} lacks {}", path.string(), #name));
  PARLAVO_TRANSCRIBE_FUNCTIONS(PARLAVO_TRANSCRIBE_RESOLVE)
#undef PARLAVO_TRANSCRIBE_RESOLVE
  return api;
}

}  // namespace

Library::Library(std::filesystem::path path, void* handle, std::unique_ptr<Api> api)
    : path_(std::move(path)), handle_(handle), api_(std::move(api)) {}

Library::~Library() = default;  // loaded with RTLD_NODELETE: it stays mapped

Result<std::shared_ptr<const Library>> Library::open(const std::filesystem::path& path) {
  ::dlerror();
  // RTLD_NOW makes unresolved functions fail here rather than at a later call, and RTLD_LOCAL
  // keeps the engine's symbols from serving libraries loaded afterwards.
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
  if (handle == nullptr) {
    // dlerror() clears the message it returns, so it is called once and the result kept. The call
    // before dlopen discarded any older message.
    const char* why = ::dlerror();
    return error(ErrorKind::Other, fmt::format("cannot load {}: {}", path.string(), why ? why : "unknown error"));
  }
  auto api = resolve(handle, path);
  if (!api) return std::unexpected(api.error());
  return std::shared_ptr<const Library>(new Library(path, handle, std::move(*api)));
}

std::vector<std::filesystem::path> Library::default_candidates() {
  // An empty variable counts as unset. A set one is the sole candidate, so a wrong path makes
  // open_default() fail instead of falling back.
  if (const char* chosen = std::getenv("PARLAVO_TRANSCRIBE_LIBRARY"); chosen && *chosen) return {chosen};
  std::vector<std::filesystem::path> candidates;
  const auto exe_dir = executable_path().parent_path();
  if (!exe_dir.empty()) {
    candidates.push_back(exe_dir / kLibraryName);
    candidates.push_back(exe_dir / ".." / "lib" / kLibraryName);
    candidates.push_back(exe_dir / ".." / "lib" / "parlavo" / kLibraryName);
  }
#ifdef PARLAVO_TRANSCRIBE_BUILD_LIBRARY
  candidates.emplace_back(PARLAVO_TRANSCRIBE_BUILD_LIBRARY);
#endif
  // Has to stay last: open_default() passes the final entry to open() without an existence test,
  // and only a name without a slash makes dlopen search.
  candidates.emplace_back(kLibraryName);  // the loader's search path
  return candidates;
}

Result<std::shared_ptr<const Library>> Library::open_default() {
  auto candidates = default_candidates();
  // The first existing file decides: if it fails to load, its error is returned and later
  // candidates are not tried.
  for (std::size_t i = 0; i + 1 < candidates.size(); ++i) {
    std::error_code ec;
    if (std::filesystem::exists(candidates[i], ec)) return open(candidates[i]);
  }
  return open(candidates.back());
}

Result<void> Library::init_backends_default() const {
  auto status = api_->transcribe_init_backends_default();
  if (status != 0) return std::unexpected(status_error(status, "init_backends_default"));
  return {};
}

void Library::install_log_callback() const { api_->transcribe_log_set(&log_callback, nullptr); }

std::string base_version(std::string_view version) {
  std::size_t end = 0;
  while (end < version.size() && (std::isdigit(static_cast<unsigned char>(version[end])) || version[end] == '.')) ++end;
  auto base = version.substr(0, end);
  while (!base.empty() && base.back() == '.') base.remove_suffix(1);
  return std::string(base);
}

Result<void> Library::check_version() const {
  // Threads may ask at the same time: one makes the comparison while the others wait.
  // version_failure_ is written only in here, so reading it afterwards needs no lock.
  std::call_once(version_once_, [this] {
    const auto engine = copy_text(api_->transcribe_version());
    const auto ours = base_version(kBindingVersion);
    // An engine reporting "0.1.3-rc2" passes, while "v0.1.3" has an empty base version and fails.
    if (base_version(engine) == ours) return;
    version_failure_ = Error{ErrorKind::VersionMismatch,
                             fmt::format("loaded transcribe library is {}, but these bindings were generated for {} "
                                         "(base versions must match pre-1.0)",
                                         engine, ours),
                             std::nullopt};
  });
  if (version_failure_) return std::unexpected(*version_failure_);
  return {};
}

std::vector<Device> Library::list_compute_devices(bool under_arm64_emulation) const {
  std::vector<Device> devices;
  const auto count = api_->transcribe_backend_device_count();
  for (std::int32_t index = 0; index < count; ++index) {
    auto record = prepared<transcribe_device>(api_->transcribe_backend_device_init);
    // A device the engine cannot describe is skipped, so device.index, the engine's own number,
    // can differ from the position in the returned vector.
    if (api_->transcribe_get_backend_device(index, &record) != 0) continue;
    Device device;
    device.index = index;
    device.name = copy_text(record.name);
    device.description = copy_text(record.description);
    device.backend = copy_text(record.backend);
    device.driver = copy_optional_text(record.driver);
    device.total_memory = record.total_memory;
    device.free_memory = record.free_memory;
    // Kinds above 4 are folded into 4: a 7 is stored as 4.
    device.kind = record.kind > 4 ? 4 : record.kind;
    if (under_arm64_emulation && !device.is_processor()) continue;
    devices.push_back(std::move(device));
  }
  return devices;
}

bool Library::backend_available(std::uint32_t engine_backend_id) const {
  return api_->transcribe_backend_available(engine_backend_id);
}

Error Library::status_error(std::int32_t status, std::string_view operation) const {
  const char* text = api_->transcribe_status_string(status);
  return make_status_error(status, text ? std::optional<std::string>(copy_text(text)) : std::nullopt, operation);
}

}  // namespace parlavo::transcribe_cpp
