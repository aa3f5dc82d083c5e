/*
 * Writes recordings as 16-bit mono WAV files through libsndfile, and reads WAV files back with a
 * chunk parser of its own. Both readers open the file, walk its chunks to the start of the data
 * and take the format from the fmt chunk met on the way; the sample reader then continues from
 * that same file position. Failures travel back as error values with a text, and the file handles
 * close themselves on every early return.
 */
#include "audio_toolkit/audio/utils.hpp"

#include <fmt/format.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <system_error>

#include "runtime/executor.hpp"
#include "runtime/log.hpp"

namespace parlavo::audio_toolkit {
namespace {

constexpr int kRate = 16000;
constexpr std::size_t kBufferBytes = 8192;
constexpr std::size_t kBufferSamples = kBufferBytes / sizeof(std::int16_t);  // an 8 KiB write buffer

struct FileCloser {
  // One deleter serves both handle types; the overload is chosen by the pointer.
  void operator()(SNDFILE* file) const { sf_close(file); }
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using SndFile = std::unique_ptr<SNDFILE, FileCloser>;
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string os_error_text(int code) { return std::error_code(code, std::generic_category()).message(); }

std::uint16_t le16(const unsigned char* b) { return static_cast<std::uint16_t>(b[0] | b[1] << 8); }
// The top byte is widened to unsigned before its shift, because a value of 0x80 or more shifted by
// 24 does not fit a signed int. The bytes 44 AC 00 00 give 44100.
std::uint32_t le32(const unsigned char* b) {
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

constexpr std::uint16_t kTagPcm = 0x0001;
constexpr std::uint16_t kTagFloat = 0x0003;
constexpr std::uint16_t kTagExtensible = 0xFFFE;
// The tail shared by the sub-format GUIDs of the extensible fmt chunk; the
// first two bytes hold the plain format tag.
constexpr std::array<unsigned char, 14> kSubFormatTail = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Where a WAV file's samples are and how they are stored.
struct WavLayout {
  WavSpec spec;
  std::uint64_t data_offset = 0;
  std::uint32_t data_bytes = 0;
};

// Only a regular file: a FIFO or a device would hold the reader for as long
// as its writer likes, and neither can be read twice. The open itself does
// not wait for a FIFO's writer.
Result<File> open_for_reading(const std::filesystem::path& path) {
  // O_NONBLOCK matters for the open alone; the F_SETFL call below clears it again once the file is
  // known to be regular.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return fail(os_error_text(errno));
  struct stat status {};
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
    // Saved before close, which may overwrite errno.
    const int error = errno;
    const bool regular = S_ISREG(status.st_mode);
    ::close(fd);
    return fail(regular ? os_error_text(error) : std::string("not a regular file"));
  }
  // From here the stream owns the descriptor, and closing the stream closes it. When fdopen fails
  // nothing has taken it over, so it is closed by hand.
  File file(::fdopen(fd, "rb"));
  if (!file) {
    const int error = errno;
    ::close(fd);
    return fail(os_error_text(error));
  }
  std::setvbuf(file.get(), nullptr, _IOFBF, kBufferBytes);
  return file;
}

// Reads exactly `size` bytes; false at the end of the file or on an error.
bool read_bytes(std::FILE* file, unsigned char* into, std::size_t size) {
  return std::fread(into, 1, size, file) == size;
}

// A read that fell short: the system's error, else what the end of the file
// means at this point.
std::unexpected<Error> read_failure(std::FILE* file, std::string at_end) {
  // End of file sets no error flag, so at_end is used when the bytes simply ran out or, as with a
  // wrong signature, were read but did not match.
  if (std::ferror(file)) return fail(os_error_text(errno));
  return fail(std::move(at_end));
}

std::string cut_short(std::uint64_t present, std::uint32_t declared) {
  return fmt::format("the data chunk is cut short ({} of {} bytes)", present, declared);
}

Result<WavSpec> parse_fmt(const unsigned char* body, std::uint32_t size) {
  // The fields read below end at byte 16, so a shorter chunk cannot supply them all.
  if (size < 16) return fail("the fmt chunk is too short");
  WavSpec spec;
  std::uint16_t tag = le16(body);
  spec.channels = le16(body + 2);
  spec.sample_rate = le32(body + 4);
  spec.bits_per_sample = le16(body + 14);
  if (tag == kTagExtensible) {
    // The sub-format GUID fills bytes 24 to 39, hence the minimum of 40. Its first two bytes
    // replace the tag, so an extensible file then passes through the same check as a plain one.
    if (size < 40 || !std::equal(kSubFormatTail.begin(), kSubFormatTail.end(), body + 26))
      return fail("unsupported WAV sample encoding (extensible format without a known sub-format)");
    tag = le16(body + 24);
  }
  if (tag == kTagPcm) spec.sample_format = WavSampleFormat::Int;
  else if (tag == kTagFloat) spec.sample_format = WavSampleFormat::Float;
  else return fail(fmt::format("unsupported WAV sample encoding (format tag {:#06x})", tag));
  return spec;
}

// Walks the chunks of a RIFF/WAVE file up to the start of its data chunk.
Result<WavLayout> read_layout(std::FILE* file) {
  std::array<unsigned char, 12> riff{};
  if (!read_bytes(file, riff.data(), riff.size()) || std::memcmp(riff.data(), "RIFF", 4) != 0 ||
      std::memcmp(riff.data() + 8, "WAVE", 4) != 0)
    return read_failure(file, "not a RIFF/WAVE file");
  std::optional<WavSpec> spec;
  for (;;) {
    std::array<unsigned char, 8> header{};
    if (!read_bytes(file, header.data(), header.size()))
      return read_failure(file, spec ? "the file has no data chunk" : "the file has no fmt chunk");
    const std::uint32_t size = le32(header.data() + 4);
    // RIFF chunks are padded to an even length, and the padding is not part of the stored size: a
    // chunk of 5 bytes is skipped as 6. Without this the next header would be read one byte off.
    const long padded = static_cast<long>(size) + static_cast<long>(size & 1U);
    if (std::memcmp(header.data(), "data", 4) == 0) {
      if (!spec) return fail("the data chunk comes before the fmt chunk");
      return WavLayout{*spec, static_cast<std::uint64_t>(std::ftell(file)), size};
    }
    if (std::memcmp(header.data(), "fmt ", 4) == 0) {
      std::array<unsigned char, 40> body{};
      // The size comes from the file, so the read is limited to the buffer. A size of 41 keeps 40
      // bytes, and the seek below skips the remaining 2, padding included.
      const auto kept = std::min<std::size_t>(size, body.size());
      if (!read_bytes(file, body.data(), kept))
        return read_failure(file, "the fmt chunk is cut short");
      auto parsed = parse_fmt(body.data(), size);
      if (!parsed) return std::unexpected(parsed.error());
      spec = *parsed;
      if (std::fseek(file, padded - static_cast<long>(kept), SEEK_CUR) != 0) return fail(os_error_text(errno));
      continue;
    }
    if (std::fseek(file, padded, SEEK_CUR) != 0) return fail(os_error_text(errno));
  }
}

std::string describe(const WavSpec& spec) {
  return fmt::format("{}-bit {}", spec.bits_per_sample, spec.sample_format == WavSampleFormat::Float ? "Float" : "Int");
}

// The path as a quoted literal, backslashes and quotes escaped.
std::string debug_form(const std::filesystem::path& path) {
  std::string out = "\"";
  for (char c : path.string()) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::int16_t wav_sample(float sample) {
  // NaN would pass through clamp unchanged, and converting it to an integer is undefined.
  if (std::isnan(sample)) return 0;
  // Clamping comes before the cast, which is undefined for values out of range. 0.5 gives 16383.5
  // and is stored as 16383; -1.0 gives -32767, while -1.5 is held at -32768.
  const float scaled = std::clamp(sample * 32767.0F, -32768.0F, 32767.0F);
  return static_cast<std::int16_t>(scaled);  // truncates toward zero
}

Status write_wav(const std::filesystem::path& path, std::span<const float> samples) {
  SF_INFO info{};
  info.samplerate = kRate;
  info.channels = 1;
  info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
  SndFile file(sf_open(path.c_str(), SFM_WRITE, &info));
  if (!file) return fail(sf_strerror(nullptr));

  std::array<std::int16_t, kBufferSamples> buffer{};
  std::size_t filled = 0;
  // Writes what the buffer holds and empties it; an empty buffer is a success without a write.
  // 10000 samples go out as two writes of 4096 and, from the call after the loop, one of 1808.
  auto flush = [&]() -> Status {
    if (filled == 0) return {};
    const auto written = sf_write_short(file.get(), buffer.data(), static_cast<sf_count_t>(filled));
    if (written != static_cast<sf_count_t>(filled)) return fail(sf_strerror(file.get()));
    filled = 0;
    return {};
  };
  for (float sample : samples) {
    buffer[filled++] = wav_sample(sample);
    if (filled == buffer.size())
      if (auto st = flush(); !st) return st;  // closing still writes both sizes of what was written
  }
  if (auto st = flush(); !st) return st;
  // Closing writes the final RIFF and data sizes into the header.
  if (sf_close(file.release()) != 0) return fail("the WAV file could not be finished: " + path.string());
  log::get("parlavo_app_lib::audio_toolkit::audio::utils")->debug("Saved WAV file: {}", debug_form(path));
  return {};
}

std::future<Status> save_wav(Executor& executor, std::filesystem::path path, std::vector<float> samples) {
  return executor.submit_blocking(
      [path = std::move(path), samples = std::move(samples)] { return write_wav(path, samples); });
}

Result<WavSpec> read_wav_spec(const std::filesystem::path& path) {
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  auto layout = read_layout(file->get());
  if (!layout) return std::unexpected(layout.error());
  return layout->spec;
}

Result<std::vector<float>> read_wav_samples(const std::filesystem::path& path, std::uint64_t max_samples) {
  auto file = open_for_reading(path);
  if (!file) return std::unexpected(file.error());
  auto layout = read_layout(file->get());
  if (!layout) return std::unexpected(layout.error());
  if (layout->spec.bits_per_sample != 16 || layout->spec.sample_format != WavSampleFormat::Int)
    return fail(fmt::format("the samples are {}, not 16-bit integers", describe(layout->spec)));

  // The length is checked first so a header that promises more than the file
  // holds costs no allocation.
  struct stat status {};
  if (::fstat(::fileno(file->get()), &status) != 0) return fail(os_error_text(errno));
  const auto file_bytes = static_cast<std::uint64_t>(status.st_size);
  // Guards the unsigned subtraction, which would wrap to a huge value if the file were shorter
  // than the offset.
  const std::uint64_t present = file_bytes > layout->data_offset ? file_bytes - layout->data_offset : 0;
  // Rounds down to whole samples: 7 declared bytes become 6, that is 3 samples, and the odd byte
  // is ignored.
  const std::size_t wanted = layout->data_bytes / sizeof(std::int16_t) * sizeof(std::int16_t);
  if (present < wanted) return fail(cut_short(present, layout->data_bytes));
  // Counts the samples of all channels together, so 1000 stereo frames count as 2000 against
  // max_samples.
  const std::uint64_t count = wanted / sizeof(std::int16_t);
  if (count > max_samples)
    return fail(fmt::format("the recording is too long: {} samples, at most {} are taken", count, max_samples));

  std::vector<float> samples;
  samples.reserve(wanted / sizeof(std::int16_t));
  std::array<unsigned char, kBufferBytes> buffer{};
  for (std::size_t done = 0; done < wanted;) {
    const std::size_t step = std::min(wanted - done, buffer.size());
    const std::size_t got = std::fread(buffer.data(), 1, step, file->get());
    // A full step is even, as both wanted and the buffer size are, so no sample straddles two
    // reads. An odd count can come only from a short read, which fails below. Stored 32767 becomes
    // 1.0, and -32768 lands slightly below -1.0.
    for (std::size_t i = 0; i + 1 < got; i += 2)
      samples.push_back(static_cast<float>(static_cast<std::int16_t>(le16(buffer.data() + i))) / 32767.0F);
    done += got;
    // The file can still shrink after the size check, so a short read is an error here too.
    if (got < step) return read_failure(file->get(), cut_short(done, layout->data_bytes));
  }
  return samples;
}

}  // namespace parlavo::audio_toolkit
