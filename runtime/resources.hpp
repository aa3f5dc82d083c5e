#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace parlavo {

// The running program's own file (/proc/self/exe).
std::filesystem::path executable_path();

// Folders searched for resources, in order: $PARLAVO_RESOURCES, the installed
// share/parlavo/resources beside the executable's prefix, a resources folder
// next to the executable, then the source tree's resources folder of the build.
std::vector<std::filesystem::path> resource_roots();

// The first existing file or folder at `relative` below a resource root.
std::optional<std::filesystem::path> resolve_resource(std::string_view relative);

}  // namespace parlavo
