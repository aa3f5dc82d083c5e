#pragma once
// Starting the test clients (fieldapp, qtfield, kwin-keys, gdbus) with an
// environment of their own: shared by the drivers of this folder.

#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "runtime/error.hpp"

extern char** environ;

namespace parlavo::test::process {

inline std::vector<std::string> own_environment() {
  std::vector<std::string> result;
  for (char** entry = environ; *entry != nullptr; ++entry) result.emplace_back(*entry);
  return result;
}

// Sets NAME=VALUE in `env`, in place of an earlier NAME.
inline void set_variable(std::vector<std::string>& env, std::string_view name, std::string_view value) {
  const std::string prefix = std::string(name) + "=";
  std::erase_if(env, [&](const std::string& entry) { return entry.starts_with(prefix); });
  env.push_back(prefix + std::string(value));
}

// Starts `args` (looked up on PATH) with `env`, its standard input and output
// on the descriptors given (-1: input from /dev/null, output inherited).
inline Result<pid_t> spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                           int stdin_fd = -1, int stdout_fd = -1) {
  auto pointers = [](const std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (const auto& string : strings) result.push_back(const_cast<char*>(string.c_str()));
    result.push_back(nullptr);
    return result;
  };
  auto argv = pointers(args);
  auto envp = pointers(env);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdin_fd >= 0) {
    posix_spawn_file_actions_adddup2(&actions, stdin_fd, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  }
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&actions, stdout_fd, 1);
  pid_t pid = -1;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail("cannot start " + args[0] + ": " + std::to_string(rc));
  return pid;
}

}  // namespace parlavo::test::process
