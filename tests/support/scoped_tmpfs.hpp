#pragma once
// A small tmpfs mounted over a folder for the life of the object, for tests
// of a full or read-only data folder. Mounting needs the right to (root in a
// container that allows it); without it `mounted()` is false and the test
// skips. A read-only mount stops root as well, where permissions do not.

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>

namespace parlavo::testing {

class ScopedTmpfs {
 public:
  ScopedTmpfs(std::filesystem::path folder, std::size_t bytes) : folder_(std::move(folder)) {
    std::filesystem::create_directories(folder_);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_ = std::strerror(errno);
    }
  }
  ~ScopedTmpfs() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  ScopedTmpfs(const ScopedTmpfs&) = delete;
  ScopedTmpfs& operator=(const ScopedTmpfs&) = delete;

  bool mounted() const { return mounted_; }
  // Why the mount failed.
  const std::string& why() const { return why_; }
  // The same mount, read-only or writable again; false when refused.
  bool set_read_only(bool read_only) {
    const unsigned long flags = static_cast<unsigned long>(MS_REMOUNT) | (read_only ? static_cast<unsigned long>(MS_RDONLY) : 0UL);
    return ::mount("tmpfs", folder_.c_str(), "tmpfs", flags, nullptr) == 0;
  }

 private:
  std::filesystem::path folder_;
  bool mounted_ = false;
  std::string why_;
};

}  // namespace parlavo::testing
