// The one way files are read: only a regular file, after symlinks, within
// its reader's bound, judged on the open descriptor.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <istream>
#include <string>

#include "runtime/file_io.hpp"
#include "runtime/stored_json.hpp"
#include "tests/support/temp_dir.hpp"

namespace parlavo::runtime {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

TEST(RegularFile, ReadsOnlyARegularFileWithinItsBound) {
  parlavo::testing::TempDir temp;
  const auto dir = temp.path();
  write(dir / "small", "0123456789");
  fs::create_directory(dir / "folder");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);  // no writer: a read would wait for ever
  fs::create_symlink("/dev/zero", dir / "zero");          // a read would never end
  fs::create_symlink(dir / "small", dir / "link");
  fs::create_symlink(dir / "gone", dir / "dangling");
  struct Case {
    std::string name;
    std::uint64_t bound;
    std::optional<ReadRefusal> refusal;  // none: read
    std::string reason;
  };
  const Case cases[] = {
      {"small", 10, std::nullopt, ""},
      {"link", 10, std::nullopt, ""},
      {"small", 9, ReadRefusal::TooLarge, "larger than 9 bytes (10 bytes)"},
      {"folder", 1 << 20, ReadRefusal::NotRegular, "not a regular file (a folder)"},
      {"fifo", 1 << 20, ReadRefusal::NotRegular, "not a regular file (a FIFO)"},
      {"zero", 1 << 20, ReadRefusal::NotRegular, "not a regular file (a device)"},
      {"dangling", 1 << 20, ReadRefusal::Missing, "No such file or directory"},
      {"absent", 1 << 20, ReadRefusal::Missing, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_regular_file(dir / c.name, c.bound);
    if (!c.refusal) {
      ASSERT_TRUE(read) << read.error().message;
      EXPECT_EQ(*read, "0123456789");
      continue;
    }
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().refusal, *c.refusal);
    EXPECT_EQ(read.error().reason, c.reason);
    EXPECT_EQ(read.error().message, (dir / c.name).string() + ": " + c.reason);
  }
  EXPECT_EQ(byte_bound_text(std::uint64_t{1} << 30), "1 GiB");
  EXPECT_EQ(byte_bound_text(64 * 1024), "64 KiB");
}

// A file that grows past its bound after it was opened is still read no
// further than one byte past the bound, whole or as a stream.
TEST(RegularFile, AFileThatGrowsAfterTheOpenIsCutAtTheBound) {
  parlavo::testing::TempDir temp;
  const auto path = temp.path() / "growing";
  write(path, "[1]");
  auto whole = RegularFile::open(path, 1000);
  auto streamed = RegularFile::open(path, 1000);
  ASSERT_TRUE(whole && streamed);
  write(path, "[" + std::string(5000, ' ') + "1]");
  const auto read = whole->read_all();
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().refusal, ReadRefusal::TooLarge);

  std::istream text(&streamed->stream());
  EXPECT_FALSE(parse_stored_json(text));
  EXPECT_TRUE(streamed->over_bound());
  ASSERT_TRUE(streamed->stream_failure());
  EXPECT_EQ(streamed->stream_failure()->refusal, ReadRefusal::TooLarge);
}

// A stream parse stops where the text goes wrong: a huge file that is no
// JSON is never read whole.
TEST(RegularFile, AStreamedParseStopsWhereTheTextGoesWrong) {
  parlavo::testing::TempDir temp;
  const auto path = temp.path() / "noise";
  write(path, "\x01" + std::string(8 << 20, 'x'));
  auto file = RegularFile::open(path, std::uint64_t{1} << 30);
  ASSERT_TRUE(file);
  std::istream text(&file->stream());
  EXPECT_EQ(parse_stored_json(text).error().message, "not valid JSON");
  EXPECT_FALSE(file->stream_failure());
  EXPECT_LE(::lseek(file->fd(), 0, SEEK_CUR), 64 * 1024) << "read past the first block";

  write(path, R"({"a":[1,2,3]})");
  auto good = RegularFile::open(path, 100);
  std::istream good_text(&good->stream());
  const auto parsed = parse_stored_json(good_text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["a"].size(), 3U);
}

}  // namespace
}  // namespace parlavo::runtime
