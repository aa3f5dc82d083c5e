#pragma once
// What the process table tells of another program: its executable, and
// whether it holds the master side of a pseudo-terminal. The implementation
// (parlavo_platform_proc, in platform/proc) reads them from /proc.

#include <sys/types.h>

#include <optional>
#include <string>

namespace parlavo::platform {

// The full path of a process's executable (/proc/<pid>/exe); nothing for a
// process id of 0 or below or a path that cannot be read.
std::optional<std::string> read_process_image_path(pid_t pid);

// Whether the process holds the master side of a pseudo-terminal (/dev/ptmx
// among its open files), as a terminal emulator does; false when its open
// files cannot be read.
bool holds_pseudo_terminal_master(pid_t pid, const std::string& proc = "/proc");

}  // namespace parlavo::platform
