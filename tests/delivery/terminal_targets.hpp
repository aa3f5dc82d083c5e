#pragma once
// What the paste tests into terminal emulators share: the shell a terminal
// runs, which takes the pasted bytes as they come and writes them to a
// file, and the waits for what another process writes.

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace parlavo::test {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Waits for a file another process writes, and gives its content.
inline std::optional<std::string> wait_for_file(const std::filesystem::path& path,
                                                std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return read_file(path);
}

// Waits for a change another process or thread makes.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// The shell a terminal runs: raw, so a ^V arrives as the byte it is; it
// writes `out`.ready once it is, then the first `bytes` bytes it reads to
// `out`, and what it read of them meanwhile to `out`.part.
inline std::vector<std::string> shell_reading(std::size_t bytes, const std::filesystem::path& out) {
  return {"sh", "-c",
          "stty raw -echo; : > \"$0.ready\"; dd bs=1 count=" + std::to_string(bytes) +
              " of=\"$0.part\" 2>/dev/null; mv \"$0.part\" \"$0\"",
          out.string()};
}

// What arrived in the terminal: the whole text, or what came of it.
inline std::string terminal_received(const std::filesystem::path& out) {
  if (auto whole = wait_for_file(out)) return *whole;
  return "(only '" + read_file(out.string() + ".part") + "')";
}

}  // namespace parlavo::test
