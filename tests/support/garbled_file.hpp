#pragma once
// Damage as a failing disk leaves it: every byte of a file from `from` on
// replaced by noise (the same noise each time), its size unchanged.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace parlavo::testing {

inline void garble_file_from(const std::filesystem::path& path, std::size_t from) {
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), {});
  }
  std::uint32_t x = 2463534242u;
  for (std::size_t i = from; i < bytes.size(); ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    bytes[i] = static_cast<char>(x);
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace parlavo::testing
