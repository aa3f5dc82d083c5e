#pragma once
// The local files the `asset` protocol may serve: allow and deny entries, each
// a canonical path with how far below it the entry reaches. Files are opened
// here, so what is checked is what is read.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "framework/protocol/http.hpp"
#include "runtime/error.hpp"

namespace parlavo::fw {

enum class ScopeDepth {
  Self,            // the path itself
  DirectChildren,  // the folder itself and the files directly in it, not sub-folders
  Recursive,       // the folder and everything below it
};

struct OpenedFile {
  UniqueFd fd;
  std::uint64_t size = 0;
  std::string path;  // canonical
};

struct ScopeRefusal {
  enum class Kind { Refused, Missing };
  Kind kind = Kind::Refused;
  std::string reason;
};

class AssetScope {
 public:
  // `path` is canonicalised (realpath) when added, so a folder reached through
  // a symlink matches requests by either name. A path that does not exist
  // cannot be added.
  Status allow(const std::filesystem::path& path, ScopeDepth depth);
  Status deny(const std::filesystem::path& path, ScopeDepth depth);

  // A decoded absolute path → the open regular file, when the scope admits it.
  // Refused: control characters, a relative path, a "." or ".." component, a
  // folder outside the scope or denied, a symlink or anything but a regular
  // file. Missing: no such file in an admitted folder. Safe on any thread.
  std::expected<OpenedFile, ScopeRefusal> open(std::string_view path) const;

 private:
  struct Entry {
    std::string path;
    ScopeDepth depth;
  };
  Status add(std::vector<Entry>& list, const std::filesystem::path& path, ScopeDepth depth);

  mutable std::shared_mutex mutex_;
  std::vector<Entry> allowed_, denied_;
};

}  // namespace parlavo::fw
