/*
 * Gives tests a private folder and whole-file reading and writing.
 */
#pragma once

#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

namespace parlavo::fw::testing {

// A fresh folder under the system's temporary folder, removed at the end.
struct TempDir {
  TempDir() {
    // Process id and counter together keep folders apart between parallel test processes and
    // within one.
    static std::atomic<int> counter{0};
    path = std::filesystem::temp_directory_path() /
           ("fw-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // A folder left by an earlier process with the same id would otherwise bring in old files.
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
  }
  ~TempDir() {
    // The error_code overload reports a failure without throwing, which a destructor must not do.
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::filesystem::path path;
};

inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline void write_file(const std::filesystem::path& file, const std::string& text) {
  // The unnamed stream closes at the end of this statement, so the text is written out before the
  // function returns.
  std::ofstream(file, std::ios::trunc) << text;
}

}  // namespace parlavo::fw::testing
