#pragma once

#include <dirent.h>

#include <fstream>
#include <map>
#include <string>

namespace parlavo::testing {

// Context switches of each thread of this process, by thread id: a thread
// that sleeps until an event switches once per wake-up.
inline std::map<int, long> thread_switches() {
  std::map<int, long> out;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return out;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
    long total = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.find("ctxt_switches:") != std::string::npos) total += std::stol(line.substr(line.find(':') + 1));
    }
    out[std::stoi(entry->d_name)] = total;
  }
  closedir(tasks);
  return out;
}

// The switches since `before` of the threads listed in it (a thread that
// ended counts none after its last reading).
inline long switches_since(const std::map<int, long>& before) {
  const auto now = thread_switches();
  long woken = 0;
  for (const auto& [tid, switches] : before) woken += (now.contains(tid) ? now.at(tid) : switches) - switches;
  return woken;
}

// The threads of `now` that `before` did not have, with their switches.
inline std::map<int, long> threads_started_since(const std::map<int, long>& before) {
  std::map<int, long> started;
  for (const auto& [tid, switches] : thread_switches()) {
    if (!before.contains(tid)) started[tid] = switches;
  }
  return started;
}

// Whether every thread of `threads` has ended.
inline bool threads_ended(const std::map<int, long>& threads) {
  const auto now = thread_switches();
  for (const auto& entry : threads) {
    if (now.contains(entry.first)) return false;
  }
  return true;
}

}  // namespace parlavo::testing
