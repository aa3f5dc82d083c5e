// A real model file damaged on the disk: the runtime parses its graphs
// without checking them against anything and may end the process over them,
// so the engine must refuse the file before any of it is read. The load runs in a child process,
// where a crash fails the test instead of taking the test program down.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "engine/transcribe/checksum/recorded_checksum.hpp"
#include "engine/transcribe/gguf/gguf.hpp"
#include "engine/transcribe/gguf/model_format.hpp"
#include "engine/transcribe/src/engine_model.hpp"
#include "tests/engine/temp_dir.hpp"

namespace parlavo::transcribe_engine {
namespace {

namespace fs = std::filesystem;

const fs::path kLightModel = fs::path(PARLAVO_TEST_MODELS_DIR) / "parlavo-tier-light-1.0.0.gguf";

// Flips `count` bytes of one tensor, `skip` bytes into it.
void damage_tensor(const fs::path& file, std::string_view tensor, std::uint64_t skip, std::size_t count) {
  auto reader = gguf::Reader::open(file);
  ASSERT_TRUE(reader) << reader.error().message;
  const auto* info = reader->find_tensor(tensor);
  ASSERT_NE(info, nullptr);
  ASSERT_LE(skip + count, info->size);
  std::fstream io(file, std::ios::binary | std::ios::in | std::ios::out);
  const auto at = static_cast<std::streamoff>(reader->data_offset() + info->offset + skip);
  std::string bytes(count, '\0');
  io.seekg(at);
  io.read(bytes.data(), static_cast<std::streamsize>(count));
  for (auto& byte : bytes) byte = static_cast<char>(byte ^ 0xA5);
  io.seekp(at);
  io.write(bytes.data(), static_cast<std::streamsize>(count));
  ASSERT_TRUE(io.good());
}

// Loads the model and ends the process: 0 when the load failed with exactly
// `expected`, 2 for any other outcome.
[[noreturn]] void load_and_exit(const fs::path& file, const std::string& expected) {
  auto model = EngineModel::load(file);
  const std::string outcome = model ? "the damaged file was loaded" : model.error().message;
  std::fprintf(stderr, "%s\n", outcome.c_str());
  std::_Exit(!model && model.error().status == TRANSCRIBE_ERR_MODEL_DATA && outcome == expected ? 0 : 2);
}

TEST(DamagedModelTest, AFileThatNoLongerMatchesItsRecordedChecksumIsRefusedNotLoaded) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  engine_test::TempDir temp;
  const auto copy = temp.path() / kLightModel.filename();
  fs::copy_file(kLightModel, copy);
  fs::copy_file(model_checksum::recorded_checksum_path(kLightModel), model_checksum::recorded_checksum_path(copy));
  // A few kilobytes inside the decoder's graph.
  damage_tensor(copy, gguf::model_format::kDecoderTensor, 2000, 4096);

  const auto expected = "model file " + copy.string() + " is damaged: checksum mismatch; download it again";
  EXPECT_EXIT(load_and_exit(copy, expected), ::testing::ExitedWithCode(0),
              "is damaged: checksum mismatch; download it again");
}

}  // namespace
}  // namespace parlavo::transcribe_engine
