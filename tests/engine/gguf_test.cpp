/*
 * Writes a small GGUF file, reads it back value by value, then checks that damaged copies of it
 * are refused. Both tests start from the same sample, written to the fixture's own temporary
 * folder. The damaged copies are made by editing the sample's bytes in memory, so each differs
 * from a readable file in one known place.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "engine/transcribe/gguf/gguf.hpp"
#include "tests/engine/temp_dir.hpp"

namespace parlavo::gguf {
namespace {

namespace fs = std::filesystem;

class GgufTest : public ::testing::Test {
 protected:

  fs::path write_sample() {
    auto path = dir_ / "sample.gguf";
    std::ofstream(dir_ / "blob.bin", std::ios::binary) << std::string(1000, 'x');
    // A tensor's payload is given either as bytes in memory or as the path of a file holding them.
    // The blob's stream is a temporary, closed at the end of its statement, so all 1000 bytes are
    // on disk by now.
    auto ok = write_file(path,
                         {{"general.architecture", Value::string("pocketsphinx")},
                          {"general.languages", Value::strings({"en", "de"})},
                          {"transcribe.sample_rate", Value::u32(16000)},
                          {"flag", Value::boolean(true)},
                          {"real", Value::f64(1e-60)}},
                         {{"small", std::string("abc")}, {"blob", dir_ / "blob.bin"}});
    EXPECT_TRUE(ok) << (ok ? "" : ok.error().message);
    return path;
  }

  std::string bytes_of(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  fs::path write_bytes(const std::string& bytes) {
    auto path = dir_ / "damaged.gguf";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
  }

  engine_test::TempDir temp_;
  // Bound to temp_, which must stay declared first because members are initialised in declaration
  // order.
  const fs::path& dir_ = temp_.path();
};

TEST_F(GgufTest, WrittenFileReadsBack) {
  auto reader = Reader::open(write_sample());
  ASSERT_TRUE(reader) << reader.error().message;
  EXPECT_EQ(*reader->find("general.architecture")->as_string(), "pocketsphinx");
  EXPECT_EQ(reader->find("general.languages")->as_strings(), (std::vector<std::string>{"en", "de"}));
  EXPECT_EQ(reader->find("transcribe.sample_rate")->as_unsigned(), 16000U);
  EXPECT_EQ(reader->find("flag")->as_bool(), true);
  EXPECT_EQ(std::get<double>(reader->find("real")->data), 1e-60);
  // The sample sets no alignment itself, yet the key must be found.
  EXPECT_EQ(reader->find("general.alignment")->as_unsigned(), kDefaultAlignment);

  ASSERT_EQ(reader->tensors().size(), 2U);
  const auto* blob = reader->find_tensor("blob");
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(blob->size, 1000U);
  // A tensor's offset counts from the start of the data section, so the sum is its position in the
  // file.
  EXPECT_EQ((reader->data_offset() + blob->offset) % kDefaultAlignment, 0U);
  EXPECT_EQ(*reader->read_tensor(*reader->find_tensor("small")), "abc");
  ASSERT_TRUE(reader->copy_tensor(*blob, dir_ / "copy.bin"));
  EXPECT_EQ(bytes_of(dir_ / "copy.bin"), std::string(1000, 'x'));
}

// Damaged files are refused, never read past their end.
TEST_F(GgufTest, DamagedFilesAreRefused) {
  const auto good = bytes_of(write_sample());
  const auto key_length_at = 4 + 4 + 8 + 8;  // the first key's length field
  struct Case {
    const char* what;
    std::string bytes;
  };
  // Cutting at 40 bytes ends inside the first key's name, whose length field fills bytes 24 to 31.
  // Dropping 600 bytes leaves the header whole but not the 1000-byte blob.
  std::vector<Case> cases{
      {"empty", ""},
      {"bad magic", "GGUX" + good.substr(4)},
      {"truncated header", good.substr(0, 40)},
      {"truncated data", good.substr(0, good.size() - 600)},
  };
  auto huge_key = good;
  huge_key.replace(key_length_at, 8, std::string("\xff\xff\xff\xff\xff\xff\xff\x7f", 8));
  cases.push_back({"key length past the end", huge_key});
  auto many_tensors = good;
  // The tensor count follows the magic and version, at byte 8. The explicit length keeps the zero
  // bytes, giving 4294967295 in little-endian order.
  many_tensors.replace(8, 8, std::string("\xff\xff\xff\xff\x00\x00\x00\x00", 8));
  cases.push_back({"implausible tensor count", many_tensors});
  for (const auto& c : cases) {
    auto reader = Reader::open(write_bytes(c.bytes));
    EXPECT_FALSE(reader) << c.what;
  }
}

}  // namespace
}  // namespace parlavo::gguf
