/*
 * Describes the processor and its memory from /proc/cpuinfo and sysconf, once per process.
 */
#include "engine/transcribe/src/device.hpp"

#include <unistd.h>

#include <fstream>
#include <string_view>

namespace parlavo::transcribe_engine {
namespace {

std::string processor_model() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  while (std::getline(cpuinfo, line)) {
    if (!line.starts_with("model name")) continue;
    auto colon = line.find(':');
    if (colon == std::string::npos) break;
    auto name = line.substr(colon + 1);
    // A line such as "model name : X" leaves " X" after the colon; this drops the blanks.
    name.erase(0, name.find_first_not_of(' '));
    return name;
  }
  return "processor";
}

std::uint64_t pages_bytes(int which) {
  long pages = ::sysconf(which);
  long page_size = ::sysconf(_SC_PAGESIZE);
  // sysconf gives -1 for a figure it cannot tell, which becomes 0 here.
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

}  // namespace

const CpuDevice& cpu_device() {
  // Filled at the first call and then kept, free memory included.
  static const CpuDevice device{"CPU", processor_model(), pages_bytes(_SC_PHYS_PAGES), pages_bytes(_SC_AVPHYS_PAGES)};
  return device;
}

}  // namespace parlavo::transcribe_engine
