#pragma once
// Fixtures of the updater tests: minisign signatures made with Debian's
// minisign, zip packages written with libzip, the installation folder's
// files read back.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../support/temp_dir.hpp"

namespace parlavo::updater::testing {

using parlavo::testing::TempDir;
namespace fs = std::filesystem;

inline const fs::path kKeyDir = PARLAVO_TEST_KEY_DIR;

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void write_file(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Signs `file` with a minisign secret key; "legacy" makes an "Ed" signature.
inline std::string sign(const fs::path& file, const std::string& comment, const fs::path& key = kKeyDir / "parlavo-test.key",
                        bool legacy = false) {
  const auto out = fs::path(file) += ".minisig";
  const auto command = "minisign -S -q " + std::string(legacy ? "-l " : "") + "-s " + quoted(key) + " -m " +
                       quoted(file) + " -x " + quoted(out) + " -t '" + comment + "' </dev/null";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return read_file(out);
}

// A new key pair without a password in `dir`; the secret key's path.
inline fs::path make_key(const fs::path& dir) {
  const auto command = "minisign -G -W -q -p " + quoted(dir / "other.pub") + " -s " + quoted(dir / "other.key");
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  return dir / "other.key";
}

struct ZipEntry {
  std::string name;
  std::string content;
  std::uint32_t mode = S_IFREG | 0644;  // with the file type bits
};

inline void write_zip(const fs::path& path, const std::vector<ZipEntry>& entries) {
  int error = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  ASSERT_NE(archive, nullptr);
  for (const auto& e : entries) {
    zip_source_t* source = zip_source_buffer(archive, e.content.data(), e.content.size(), 0);
    const auto index = S_ISDIR(e.mode) ? zip_dir_add(archive, e.name.c_str(), ZIP_FL_ENC_UTF_8)
                                       : zip_file_add(archive, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (S_ISDIR(e.mode)) zip_source_free(source);
    ASSERT_GE(index, 0) << e.name;
    zip_file_set_external_attributes(archive, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(e.mode) << 16);
  }
  ASSERT_EQ(zip_close(archive), 0);
}

// Every file below `dir` with its content.
inline std::map<std::string, std::string> files_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (entry.is_regular_file()) out[fs::relative(entry.path(), dir).string()] = read_file(entry.path());
  }
  return out;
}

}  // namespace parlavo::updater::testing
