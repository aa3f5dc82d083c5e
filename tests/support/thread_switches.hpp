#pragma once

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <map>
#include <string>
#include <thread>

namespace parlavo::testing {

// Voluntary context switches of each thread of this process, by thread id:
// a thread that sleeps until an event switches once per wake-up. Being
// preempted on a loaded machine is not a wake-up and is not counted.
inline std::map<int, long> thread_switches() {
  std::map<int, long> out;
  DIR* tasks = opendir("/proc/self/task");
  if (tasks == nullptr) return out;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] == '.') continue;
    std::ifstream status(std::string("/proc/self/task/") + entry->d_name + "/status");
    long total = 0;
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("voluntary_ctxt_switches:")) total = std::stol(line.substr(line.find(':') + 1));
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

// Whether every thread of `threads` that still runs is asleep (waiting for
// an event, not running or runnable).
inline bool threads_asleep(const std::map<int, long>& threads) {
  for (const auto& entry : threads) {
    std::ifstream stat("/proc/self/task/" + std::to_string(entry.first) + "/stat");
    if (!stat) continue;
    std::string line;
    std::getline(stat, line);
    const auto after_name = line.rfind(')');
    if (after_name == std::string::npos || line.size() < after_name + 3 || line[after_name + 2] != 'S') return false;
  }
  return true;
}

// The switches of `threads` once all of them are asleep: a thread just
// started on a loaded machine may not have reached its wait yet, and its
// start is not a wake-up. Empty when they are not asleep within `limit`.
inline std::map<int, long> switches_once_asleep(const std::map<int, long>& threads,
                                                std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!threads_asleep(threads)) {
    if (std::chrono::steady_clock::now() > deadline) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::map<int, long> asleep;
  for (const auto& [tid, switches] : thread_switches()) {
    if (threads.contains(tid)) asleep[tid] = switches;
  }
  return asleep;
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
