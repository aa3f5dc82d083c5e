/*
 * Checks WAV writing and reading down to the byte. The writing tests convert float samples, save
 * them and inspect the result both as raw bytes and through libsndfile as an independent reader.
 * The reading tests put files together from small chunk builders, or let libsndfile encode them,
 * and compare the spec, the samples or the exact error text. Damaged headers, oversized recordings
 * and paths that are not regular files must be refused with a reason. Both groups work in a
 * temporary folder made for each test.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <spdlog/sinks/ostream_sink.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <future>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>

#include "audio_toolkit/audio/utils.hpp"
#include "runtime/executor.hpp"
#include "runtime/log.hpp"

namespace parlavo::audio_toolkit {
namespace {

// Gives each test a folder of its own and removes it with everything in it afterwards.
class WavFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // Process id and test name together keep tests apart when several test processes run at once.
    dir_ = std::filesystem::temp_directory_path() /
           ("parlavo-wav-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // An unreadable file gives an empty vector, so callers assert the size before they index into
  // it.
  std::vector<unsigned char> bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  // Reads a little-endian field; the four bytes must exist. The top byte is cast before the shift
  // because as a plain int a value of 0x80 or more would be moved into the sign bit.
  static std::uint32_t u32(const std::vector<unsigned char>& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
  }

  std::filesystem::path dir_;
};

// The scale is 32767 and the fraction is cut toward zero: 0.5 * 32767 = 16383.5 gives 16383, and
// -0.5 gives -16383. Values out of range stop at the 16-bit limits, so -1.5 reaches -32768 while
// -1.0 gives -32767. NaN becomes silence.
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
  // The RIFF size leaves out its own 8-byte start: 44 - 8 = 36.
  EXPECT_EQ(u32(b, 4), 36U);
  EXPECT_EQ(u32(b, 40), 0U);
}

TEST_F(WavFiles, HeaderIsThePlainFortyFourBytes) {
  const auto path = dir_ / "r.wav";
  std::vector<float> samples(16000, 0.25F);
  ASSERT_TRUE(write_wav(path, samples));
  auto b = bytes(path);
  // Must come before the fixed offsets below, which read up to byte 45.
  ASSERT_EQ(b.size(), 44U + 2 * samples.size());
  const std::string riff(b.begin(), b.begin() + 4), wave(b.begin() + 8, b.begin() + 16),
      data(b.begin() + 36, b.begin() + 40);
  EXPECT_EQ(riff, "RIFF");
  EXPECT_EQ(wave, "WAVEfmt ");
  EXPECT_EQ(data, "data");
  EXPECT_EQ(u32(b, 4), 36U + 32000U);
  // Length of the fmt body for plain PCM, with no extension fields.
  EXPECT_EQ(u32(b, 16), 16U);
  EXPECT_EQ(b[20] | b[21] << 8, 1);   // PCM
  EXPECT_EQ(b[22] | b[23] << 8, 1);   // mono
  EXPECT_EQ(u32(b, 24), 16000U);
  // Bytes per second: 16000 frames of 2 bytes each.
  EXPECT_EQ(u32(b, 28), 32000U);
  // Bytes per frame, then bits per sample.
  EXPECT_EQ(b[32] | b[33] << 8, 2);
  EXPECT_EQ(b[34] | b[35] << 8, 16);
  EXPECT_EQ(u32(b, 40), 32000U);
  // The first sample follows the header directly: 0.25 * 32767 = 8191.75, cut to 8191.
  EXPECT_EQ(static_cast<std::int16_t>(b[44] | b[45] << 8), 8191);

  // A second opinion from a library that does not share the writer's idea of the format.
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
  // 44 + 2 * 10 bytes. If the old contents were overwritten in place without truncation, the file
  // would keep its 100044 bytes.
  EXPECT_EQ(std::filesystem::file_size(path), 64U);
}

TEST_F(WavFiles, MissingFolderFailsWithTheSystemsReason) {
  auto written = write_wav(dir_ / "no" / "such" / "folder.wav", std::vector<float>(10, 0.0F));
  ASSERT_FALSE(written);
  EXPECT_NE(written.error().message.find("No such file or directory"), std::string::npos) << written.error().message;
  // The writer must not create missing parent folders on the way to its error.
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));
}

TEST_F(WavFiles, SaveRunsOnTheBlockingPool) {
  // The line the writer logs when it is done is formatted as it is logged,
  // with the name of the thread that wrote the file.
  std::ostringstream logged;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(logged);
  // The thread name is part of this formatter's output, and the check at the end looks for it.
  sink->set_formatter(log::make_default_formatter());
  log::add_sink(sink);
  // Set before the job starts, so the writer's line is not filtered out.
  log::set_level(spdlog::level::debug);
  Executor executor(Executor::Config{1, 1});
  auto done = save_wav(executor, dir_ / "job.wav", std::vector<float>(123, 0.0F));
  // Waits for the job, so its log line has been written before the sink goes away.
  const auto saved = done.get();
  // Level and sink are put back before the first assertion: a failed ASSERT leaves the test at
  // once, and the logger would keep a sink that writes to the destroyed `logged`.
  log::set_level(spdlog::level::info);
  log::remove_sink(sink);

  ASSERT_TRUE(saved);
  // 123 samples of 2 bytes make 246 after the header.
  EXPECT_EQ(std::filesystem::file_size(dir_ / "job.wav"), 44U + 246U);
  EXPECT_TRUE(logged.str().contains("] [blocking-0] Saved WAV file: ")) << logged.str();
}

// Little-endian fields and RIFF chunks, to put WAV files together byte by byte.
std::string le(std::uint32_t value, int bytes) {
  // Writes the low byte first: le(22, 2) gives 0x16 0x00. `bytes` may be at most 4, the width of
  // the value.
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
  return out;
}
std::string chunk(std::string_view id, const std::string& body) {
  // RIFF chunks start at even offsets, so an odd body gets a zero byte that its size field does
  // not count: "odd" is stored as 4 bytes with size 3.
  const std::string pad(body.size() % 2, '\0');
  return std::string(id) + le(static_cast<std::uint32_t>(body.size()), 4) + body + pad;
}
std::string riff_wave(const std::string& chunks) {
  // The extra 4 stands for the "WAVE" tag, which the RIFF size includes.
  return "RIFF" + le(static_cast<std::uint32_t>(4 + chunks.size()), 4) + "WAVE" + chunks;
}
std::string fmt_chunk(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  // Bytes per frame over all channels: 2 channels of 16 bits give 4, and at 22050 Hz a byte rate
  // of 88200.
  const std::uint32_t align = channels * bits / 8U;
  return le(tag, 2) + le(channels, 2) + le(rate, 4) + le(rate * align, 4) + le(align, 2) + le(bits, 2);
}
// The sub-format GUID of the extensible fmt chunk after its first two bytes:
// the tail every plain format tag shares, and one of a different family.
const std::string kStandardGuidTail("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
// The length must be given: these literals start with a zero byte, and without it the string would
// end there.
const std::string kOtherGuidTail("\x00\x00\x00\x00\x21\x07\xD3\x11\x86\x44\xC8\xC1\xCA\x00", 14);

// The extensible form of the fmt chunk, its sub-format naming `tag`.
std::string extensible_fmt(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                           const std::string& guid_tail = kStandardGuidTail) {
  // The extension counts 22 bytes: 2 for the valid bits, 4 for the channel mask, 2 for the tag and
  // 14 for the rest of the GUID. With the 16 plain bytes and the count itself the body has 40.
  return fmt_chunk(0xFFFE, channels, rate, bits) + le(22, 2) + le(bits, 2) + le(4, 4) + le(tag, 2) + guid_tail;
}
std::string pcm16(std::initializer_list<std::int16_t> values) {
  std::string out;
  // The cast keeps the two's complement bits, so -32768 becomes the bytes 0x00 0x80.
  for (auto v : values) out += le(static_cast<std::uint16_t>(v), 2);
  return out;
}

// Adds two ways to make input files: exact bytes for headers no encoder would write, and
// libsndfile for real encodings.
class WavReading : public WavFiles {
 protected:
  std::filesystem::path put(const std::string& name, const std::string& content) {
    const auto path = dir_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a test reads the file.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  // A file of one second of silence as libsndfile writes it in `format`.
  std::filesystem::path encoded(const std::string& name, int format, int rate = 16000) {
    const auto path = dir_ / name;
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
    EXPECT_NE(file, nullptr) << sf_strerror(nullptr);
    std::vector<short> silence(static_cast<std::size_t>(rate), 0);
    // libsndfile converts the 16-bit zeros to whatever `format` asks for.
    sf_write_short(file, silence.data(), static_cast<sf_count_t>(silence.size()));
    // Closing completes the header; the file may be read only after this.
    sf_close(file);
    return path;
  }
};

TEST_F(WavReading, ReadsWhatTheRecorderSaves) {
  const auto path = dir_ / "saved.wav";
  ASSERT_TRUE(write_wav(path, std::vector<float>{0.25F, -1.0F, 1.0F}));
  EXPECT_EQ(read_wav_spec(path), (WavSpec{16000, 1, 16, WavSampleFormat::Int}));
  const auto samples = read_wav_samples(path);
  ASSERT_TRUE(samples) << samples.error().message;
  // Reading divides by the same 32767 the writer multiplies by, so full scale comes back exactly
  // and 0.25 comes back as the truncated 8191 / 32767.
  EXPECT_EQ(*samples, (std::vector<float>{8191.0F / 32767.0F, -1.0F, 1.0F}));
}

TEST_F(WavReading, WalksPastOtherChunksAndReadsSixteenBitValuesOverThirtyTwoSixSixSeven) {
  const auto samples_of = pcm16({-32768, 32767, 0, 16384});
  // The fmt body has 18 bytes instead of 16, the LIST body is odd and so padded, and one more
  // chunk follows the samples. A reader that assumes fixed offsets or forgets the pad byte would
  // miss the data chunk.
  const auto path = put("chunks.wav", riff_wave(chunk("fmt ", fmt_chunk(1, 2, 22050, 16) + le(0, 2)) +
                                                chunk("LIST", "odd") + chunk("data", samples_of) +
                                                chunk("id3 ", "after the samples")));
  EXPECT_EQ(read_wav_spec(path), (WavSpec{22050, 2, 16, WavSampleFormat::Int}));
  const auto samples = read_wav_samples(path);
  ASSERT_TRUE(samples) << samples.error().message;
  // -32768 lands slightly below -1.0 and is not clamped. The two channels stay interleaved, in
  // file order.
  EXPECT_EQ(*samples, (std::vector<float>{-32768.0F / 32767.0F, 1.0F, 0.0F, 16384.0F / 32767.0F}));
}

TEST_F(WavReading, TheSpecSaysHowTheSamplesAreStored) {
  struct Case {
    std::string name;
    std::string content;
    WavSpec spec;
  };
  // Tag 1 is integer PCM and 3 is float. In the extensible form the outer tag says neither, so the
  // reader has to take the answer from the sub-format. Empty data chunks are enough for a spec.
  const Case cases[] = {
      {"float", riff_wave(chunk("fmt ", fmt_chunk(3, 1, 16000, 32)) + chunk("data", "")),
       {16000, 1, 32, WavSampleFormat::Float}},
      {"extensible-pcm", riff_wave(chunk("fmt ", extensible_fmt(1, 1, 16000, 16)) + chunk("data", pcm16({7}))),
       {16000, 1, 16, WavSampleFormat::Int}},
      {"extensible-float", riff_wave(chunk("fmt ", extensible_fmt(3, 2, 48000, 64)) + chunk("data", "")),
       {48000, 2, 64, WavSampleFormat::Float}},
  };
  for (const auto& c : cases) EXPECT_EQ(read_wav_spec(put(c.name + ".wav", c.content)), c.spec) << c.name;

  // Extensible PCM must give its samples too, not just a spec.
  const auto extensible = read_wav_samples(put("extensible-pcm.wav", cases[1].content));
  ASSERT_TRUE(extensible) << extensible.error().message;
  EXPECT_EQ(*extensible, std::vector<float>{7.0F / 32767.0F});
}

TEST_F(WavReading, OnlyRiffWaveFilesOfPcmSamplesAreRead) {
  struct Case {
    std::filesystem::path path;
    std::string error;
  };
  // The first four fail at the 12-byte start (a big-endian WAV begins with RIFX), the next ones in
  // the order or length of the chunks, then come encodings that are not supported, and last a path
  // that does not exist.
  const Case cases[] = {
      {encoded("flac.wav", SF_FORMAT_FLAC | SF_FORMAT_PCM_16), "not a RIFF/WAVE file"},
      {encoded("aiff.wav", SF_FORMAT_AIFF | SF_FORMAT_PCM_16), "not a RIFF/WAVE file"},
      {encoded("big-endian.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16 | SF_ENDIAN_BIG), "not a RIFF/WAVE file"},
      {put("empty.wav", ""), "not a RIFF/WAVE file"},
      {put("bare.wav", riff_wave("")), "the file has no fmt chunk"},
      {put("no-data.wav", riff_wave(chunk("fmt ", fmt_chunk(1, 1, 16000, 16)))), "the file has no data chunk"},
      {put("data-first.wav", riff_wave(chunk("data", pcm16({1})) + chunk("fmt ", fmt_chunk(1, 1, 16000, 16)))),
       "the data chunk comes before the fmt chunk"},
      {put("short-fmt.wav", riff_wave(chunk("fmt ", le(1, 2) + le(1, 2)) + chunk("data", ""))),
       "the fmt chunk is too short"},
      {encoded("alaw.wav", SF_FORMAT_WAV | SF_FORMAT_ALAW), "unsupported WAV sample encoding (format tag 0x0006)"},
      {put("odd-guid.wav", riff_wave(chunk("fmt ", extensible_fmt(1, 1, 16000, 16, kOtherGuidTail)) +
                                     chunk("data", ""))),
       "unsupported WAV sample encoding (extensible format without a known sub-format)"},
      {dir_ / "missing.wav", "No such file or directory"},
  };
  // Both readers must give the same words for the same fault.
  for (const auto& c : cases) {
    const auto spec = read_wav_spec(c.path);
    ASSERT_FALSE(spec) << c.path;
    EXPECT_EQ(spec.error().message, c.error) << c.path;
    const auto samples = read_wav_samples(c.path);
    ASSERT_FALSE(samples) << c.path;
    EXPECT_EQ(samples.error().message, c.error) << c.path;
  }
}

// Other widths and types are valid WAV files, so the spec can be read; only reading the samples
// refuses them.
TEST_F(WavReading, SamplesMustBeSixteenBitIntegers) {
  const std::pair<int, const char*> cases[] = {
      {SF_FORMAT_PCM_U8, "the samples are 8-bit Int, not 16-bit integers"},
      {SF_FORMAT_PCM_24, "the samples are 24-bit Int, not 16-bit integers"},
      {SF_FORMAT_FLOAT, "the samples are 32-bit Float, not 16-bit integers"},
  };
  for (auto [format, error] : cases) {
    const auto path = encoded("other.wav", SF_FORMAT_WAV | format);
    ASSERT_TRUE(read_wav_spec(path)) << error;
    const auto samples = read_wav_samples(path);
    ASSERT_FALSE(samples) << error;
    EXPECT_EQ(samples.error().message, error);
  }
}

TEST_F(WavReading, ADataChunkCutShortIsAReadErrorNotAShorterRecording) {
  const auto path = dir_ / "cut.wav";
  ASSERT_TRUE(write_wav(path, std::vector<float>(32000, 0.5F)));
  // 32000 samples need 64000 data bytes; this leaves half of them while the header keeps claiming
  // all.
  std::filesystem::resize_file(path, 44 + 32000);
  // The spec comes from the header alone and does not depend on how much data follows.
  EXPECT_EQ(read_wav_spec(path), (WavSpec{16000, 1, 16, WavSampleFormat::Int}));
  const auto samples = read_wav_samples(path);
  ASSERT_FALSE(samples) << samples->size() << " samples read";
  EXPECT_EQ(samples.error().message, "the data chunk is cut short (32000 of 64000 bytes)");

  // An odd byte at the end of the data is no sample and no fault.
  const auto odd = read_wav_samples(put("odd.wav", riff_wave(chunk("fmt ", fmt_chunk(1, 1, 16000, 16)) +
                                                             chunk("data", pcm16({5}) + "x"))));
  ASSERT_TRUE(odd) << odd.error().message;
  // Three data bytes hold one whole sample; the byte left over is ignored.
  EXPECT_EQ(odd->size(), 1U);
}

// The length the header and the file's size give is checked before a sample
// is read: a file past the limit is refused, whatever its header claims,
// without memory taken for its samples (a sparse file of the 32-bit size
// field's 4 GiB would be 8 GiB of floats).
TEST_F(WavReading, ARecordingLongerThanTheLimitIsRefusedBeforeItIsRead) {
  // The start of a 16 kHz mono file up to the data size, 44 bytes in all, with no samples behind
  // it.
  const auto header = [](std::uint32_t data_bytes) {
    return "RIFF" + le(data_bytes + 36, 4) + "WAVE" + chunk("fmt ", fmt_chunk(1, 1, 16000, 16)) + "data" +
           le(data_bytes, 4);
  };
  // A sparse file: the size the header claims, holes for samples.
  const auto sparse = [&](const std::string& name, std::uint32_t data_bytes, std::uint64_t file_bytes) {
    const auto path = put(name, header(data_bytes));
    // Growing the file this way fills it with zeros, on most Linux file systems without using disk
    // space for them.
    std::filesystem::resize_file(path, file_bytes);
    return path;
  };
  // The largest data size whose RIFF size, 36 more, still fits in 32 bits. It is odd, so
  // 4294967259 bytes hold 2147483629 whole samples.
  constexpr std::uint32_t kFourGiB = 0xFFFFFFFFU - 36U;
  struct Case {
    std::string name;
    std::filesystem::path path;
    std::uint64_t max_samples;
    std::string error;  // empty: read, with `samples` samples
    std::size_t samples = 0;
  };
  // The limit is inclusive: 202 bytes are 101 samples and refused at 100, while 200 bytes are
  // exactly 100 and read. In the last case the header's 20 bytes give 10 samples although the file
  // goes on for 1 GiB.
  const Case cases[] = {
      {"4 GiB", sparse("4g.wav", kFourGiB, 44ULL + kFourGiB), 28'800'000,
       "the recording is too long: 2147483629 samples, at most 28800000 are taken"},
      {"one over", sparse("over.wav", 202, 44 + 202), 100, "the recording is too long: 101 samples, at most 100 are taken"},
      {"at the limit", sparse("at.wav", 200, 44 + 200), 100, "", 100},
      // A header that claims more than the file holds is refused as cut
      // short before its length counts; one that claims less is read as far
      // as it says.
      {"claims more", sparse("more.wav", kFourGiB, 44 + 1000), 28'800'000,
       "the data chunk is cut short (1000 of 4294967259 bytes)"},
      {"claims less", sparse("less.wav", 20, 44ULL + (1ULL << 30)), 100, "", 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto samples = read_wav_samples(c.path, c.max_samples);
    if (c.error.empty()) {
      ASSERT_TRUE(samples) << samples.error().message;
      EXPECT_EQ(samples->size(), c.samples);
      // Equal capacity shows the memory was taken once at the exact size, not grown step by step
      // to something larger.
      EXPECT_EQ(samples->capacity(), c.samples);
    } else {
      ASSERT_FALSE(samples) << samples->size() << " samples read";
      EXPECT_EQ(samples.error().message, c.error);
    }
  }
}

// Only a regular file is read: a FIFO would hold the reader until a writer
// came (and cannot be read twice), a folder reads as nothing.
TEST_F(WavReading, WhatIsNotARegularFileIsRefusedWithoutWaiting) {
  const auto fifo = dir_ / "pipe.wav";
  // Opening a FIFO for reading normally blocks until a writer opens it, which is the wait this
  // test must rule out.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto folder = dir_ / "folder.wav";
  std::filesystem::create_directory(folder);
  for (const auto& path : {fifo, folder}) {
    SCOPED_TRACE(path.filename().string());
    // Each reader runs on its own thread, so one that blocks holds up its future and not the test.
    auto spec = std::async(std::launch::async, [&] { return read_wav_spec(path); });
    auto samples = std::async(std::launch::async, [&] { return read_wav_samples(path, 100); });
    const auto answered = [&](const auto& reader) {
      // The long limit only costs time on failure; a reader that refuses the path answers at once.
      if (reader.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
      // A writer lets a waiting reader go, so the test ends with its failure.
      ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK));
      return false;
    };
    EXPECT_TRUE(answered(spec)) << "the header's reader waited";
    EXPECT_TRUE(answered(samples)) << "the samples' reader waited";
    // get() comes after both waits, so a stuck reader has been let go by then. `path` is captured
    // by reference, which holds because a future from std::async waits for its thread when
    // destroyed, even if an ASSERT leaves early.
    const auto read_spec = spec.get();
    ASSERT_FALSE(read_spec);
    EXPECT_EQ(read_spec.error().message, "not a regular file");
    const auto read_samples = samples.get();
    ASSERT_FALSE(read_samples);
    EXPECT_EQ(read_samples.error().message, "not a regular file");
  }
}

}  // namespace
}  // namespace parlavo::audio_toolkit
