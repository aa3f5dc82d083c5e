#pragma once
// An update package: a zip of the installation folder. Extraction refuses
// the whole package for an entry with an absolute path, a ".." step, a
// symbolic link or a device, pipe or socket, and drops set-id and sticky
// bits. When every entry lies below one top folder, that folder's content
// is what gets extracted.

#include <filesystem>

#include "runtime/error.hpp"

namespace parlavo::updater {

// Extracts into `destination`, which must not exist yet.
Status extract_package(const std::filesystem::path& zip, const std::filesystem::path& destination);

}  // namespace parlavo::updater
