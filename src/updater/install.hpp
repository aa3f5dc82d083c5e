#pragma once
// Installing a verified package over the installation folder: extract it
// into "<dir>.new" beside the folder, check its executable, swap the two
// folders in one step (renameat2 RENAME_EXCHANGE), keep the old one as
// "<dir>.old" and start the new version. Any failure, a start that
// returns included, swaps back and removes what was extracted.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "runtime/error.hpp"

namespace parlavo::updater {

// The program inside the installation folder.
inline constexpr std::string_view kExecutableName = "parlavo";

// Starts the installed program in place of this process; returns only when
// it could not.
using Restart = std::function<Status(const std::filesystem::path& executable)>;

Status install_package(const std::filesystem::path& zip, const std::filesystem::path& install_dir,
                       const Restart& restart);

// exec of `executable` with `arguments` (argv[0] included); returns the
// failure when exec returns.
Status exec_program(const std::filesystem::path& executable, const std::vector<std::string>& arguments);

// Removes the "<dir>.old" an earlier install left; at start-up.
void remove_previous_installation(const std::filesystem::path& install_dir);

// The folder of realpath(/proc/self/exe).
std::filesystem::path running_installation_dir();

}  // namespace parlavo::updater
