#pragma once
// Opening addresses and folders in the user's default applications. Never
// through a shell: the launcher takes one address or path as one argument.
// Calls from pages are limited to the opener's URL scope; the core's own
// calls (its folders, sign-in, help) are not.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "framework/acl/access_table.hpp"
#include "framework/core/service.hpp"
#include "runtime/error.hpp"

namespace parlavo::fw {

// The platform's launcher (GIO on the desktop; recorded in tests).
class Launcher {
 public:
  virtual ~Launcher() = default;
  virtual Status open_uri(const std::string& uri) = 0;
  virtual Status open_path(const std::filesystem::path& path) = 0;
  virtual Status reveal(const std::filesystem::path& path) = 0;
};

// True when `url` fits one of the scope's allowed `{"url": pattern}` values
// and none of its denied ones. The scheme is compared without regard to case.
bool url_in_scope(std::string_view url, const ScopeValues& scope);

class Opener : public Service {
 public:
  explicit Opener(std::shared_ptr<Launcher> launcher) : launcher_(std::move(launcher)) {}

  // Core callers: not scope-checked.
  Status open_url(std::string_view url);
  Status open_path(const std::filesystem::path& path);
  Status reveal(const std::filesystem::path& path);
  // Page calls: refused unless the URL is in `scope`.
  Status open_url_from_page(std::string_view url, const ScopeValues* scope);

 private:
  std::shared_ptr<Launcher> launcher_;
};

}  // namespace parlavo::fw
