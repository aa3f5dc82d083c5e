/*
 * Finds resources by building the list of roots afresh for each lookup and returning the first
 * candidate that exists. A failed filesystem query counts as an empty path or a miss and does not
 * throw.
 */
#include "runtime/resources.hpp"

#include <cstdlib>
#include <system_error>

namespace parlavo {

namespace fs = std::filesystem;

fs::path executable_path() {
  std::error_code ec;
  auto path = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : path;
}

std::vector<fs::path> resource_roots() {
  std::vector<fs::path> roots;
  if (const char* env = std::getenv("PARLAVO_RESOURCES"); env && *env) roots.emplace_back(env);
  if (auto exe = executable_path(); !exe.empty()) {
    auto dir = exe.parent_path();
    // For /opt/x/bin/app this gives /opt/x/share/parlavo/resources, and the entry after it
    // /opt/x/bin/resources.
    roots.push_back(dir.parent_path() / "share" / "parlavo" / "resources");
    roots.push_back(dir / "resources");
  }
#ifdef PARLAVO_SOURCE_RESOURCES_DIR
  roots.emplace_back(PARLAVO_SOURCE_RESOURCES_DIR);
#endif
  return roots;
}

std::optional<fs::path> resolve_resource(std::string_view relative) {
  for (const auto& root : resource_roots()) {
    std::error_code ec;
    auto candidate = root / relative;
    if (fs::exists(candidate, ec)) return candidate;
  }
  return std::nullopt;
}

}  // namespace parlavo
