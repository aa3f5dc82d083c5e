#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <fstream>
#include <limits>

#include "audio_toolkit/audio/utils.hpp"
#include "runtime/executor.hpp"

namespace parlavo::audio_toolkit {
namespace {

class WavFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("parlavo-wav-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::vector<unsigned char> bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  static std::uint32_t u32(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
  }

  std::filesystem::path dir_;
};

TEST(WavSample, ConvertsByTruncatingTheScaledValue) {
  const std::vector<std::pair<float, std::int16_t>> cases = {
      {1.0F, 32767},   {-1.0F, -32767}, {0.5F, 16383},  {-0.5F, -16383},
      {1.5F, 32767},   {-1.5F, -32768}, {0.0F, 0},      {std::numeric_limits<float>::quiet_NaN(), 0},
      {INFINITY, 32767}, {-INFINITY, -32768}};
  for (auto [in, out] : cases) EXPECT_EQ(wav_sample(in), out) << in;
}

TEST_F(WavFiles, EmptyRecordingIsTheBareHeader) {
  const auto path = dir_ / "empty.wav";
  ASSERT_TRUE(write_wav(path, {}));
  auto b = bytes(path);
  ASSERT_EQ(b.size(), 44U);
  EXPECT_EQ(u32(b, 4), 36U);
  EXPECT_EQ(u32(b, 40), 0U);
}

TEST_F(WavFiles, HeaderIsThePlainFortyFourBytes) {
  const auto path = dir_ / "r.wav";
  std::vector<float> samples(16000, 0.25F);
  ASSERT_TRUE(write_wav(path, samples));
  auto b = bytes(path);
  ASSERT_EQ(b.size(), 44U + 2 * samples.size());
  const std::string riff(b.begin(), b.begin() + 4), wave(b.begin() + 8, b.begin() + 16),
      data(b.begin() + 36, b.begin() + 40);
  EXPECT_EQ(riff, "RIFF");
  EXPECT_EQ(wave, "WAVEfmt ");
  EXPECT_EQ(data, "data");
  EXPECT_EQ(u32(b, 4), 36U + 32000U);
  EXPECT_EQ(u32(b, 16), 16U);
  EXPECT_EQ(b[20] | b[21] << 8, 1);   // PCM
  EXPECT_EQ(b[22] | b[23] << 8, 1);   // mono
  EXPECT_EQ(u32(b, 24), 16000U);
  EXPECT_EQ(u32(b, 28), 32000U);
  EXPECT_EQ(b[32] | b[33] << 8, 2);
  EXPECT_EQ(b[34] | b[35] << 8, 16);
  EXPECT_EQ(u32(b, 40), 32000U);
  EXPECT_EQ(static_cast<std::int16_t>(b[44] | b[45] << 8), 8191);

  SF_INFO info{};
  SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(info.frames, 16000);
  EXPECT_EQ(info.channels, 1);
  EXPECT_EQ(info.samplerate, 16000);
  EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
  sf_close(file);
}

TEST_F(WavFiles, ReplacesAnExistingFileWhole) {
  const auto path = dir_ / "again.wav";
  ASSERT_TRUE(write_wav(path, std::vector<float>(50000, 0.1F)));
  ASSERT_TRUE(write_wav(path, std::vector<float>(10, 0.1F)));
  EXPECT_EQ(std::filesystem::file_size(path), 64U);
}

TEST_F(WavFiles, MissingFolderFailsWithTheSystemsReason) {
  auto written = write_wav(dir_ / "no" / "such" / "folder.wav", std::vector<float>(10, 0.0F));
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message.find("No such file or directory"), std::string::npos) << written.error().message;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));
}

TEST_F(WavFiles, SaveRunsOnTheBlockingPool) {
  Executor executor(Executor::Config{1, 1});
  auto done = save_wav(executor, dir_ / "job.wav", std::vector<float>(123, 0.0F));
  ASSERT_TRUE(done.get());
  EXPECT_EQ(std::filesystem::file_size(dir_ / "job.wav"), 44U + 246U);
}

}  // namespace
}  // namespace parlavo::audio_toolkit
