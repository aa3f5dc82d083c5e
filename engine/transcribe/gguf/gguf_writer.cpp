/*
 * Writes a GGUF file in one forward pass: a header, the metadata, a table of tensor descriptions,
 * then the tensor bytes. The descriptions state sizes and offsets ahead of the data, so every
 * source is measured before the first byte goes out and checked again when a file is copied. All
 * output passes through one sink that counts bytes, and this running position drives the padding
 * and the offsets. The work happens in a temporary file beside the target, which is renamed over
 * it as the last step, so a failed copy leaves an existing target as it was.
 */
#include <array>
#include <fstream>

#include "engine/transcribe/gguf/gguf.hpp"

namespace parlavo::gguf {
namespace {

class Sink {
 public:
  explicit Sink(std::ofstream& out) : out_(out) {}

  // The width of T is the width in the file, so callers cast or name the type where the format
  // fixes it: a count goes out as 64 bits and a type code as 32.
  template <class T>
  void number(T value) {
    out_.write(reinterpret_cast<const char*>(&value), sizeof(T));
    position_ += sizeof(T);
  }

  void string(std::string_view text) {
    number<std::uint64_t>(text.size());
    out_.write(text.data(), static_cast<std::streamsize>(text.size()));
    position_ += text.size();
  }

  void pad_to(std::uint64_t alignment) {
    while (position_ % alignment != 0) number<std::uint8_t>(0);
  }

  void bytes(std::string_view data) {
    out_.write(data.data(), static_cast<std::streamsize>(data.size()));
    position_ += data.size();
  }

  std::uint64_t position() const { return position_; }

 private:
  std::ofstream& out_;
  std::uint64_t position_ = 0;
};

// Signed values keep their two's complement bits, so an I8 of -1 becomes 64 one bits here and the
// cast in write_value leaves 0xFF. A value that holds no integer or bool gives 0, which write_file
// relies on to refuse a non-numeric alignment.
std::uint64_t unsigned_of(const Value& v) {
  if (const auto* u = std::get_if<std::uint64_t>(&v.data)) return *u;
  if (const auto* i = std::get_if<std::int64_t>(&v.data)) return static_cast<std::uint64_t>(*i);
  if (const auto* b = std::get_if<bool>(&v.data)) return *b ? 1 : 0;
  return 0;
}

double real_of(const Value& v) {
  if (const auto* d = std::get_if<double>(&v.data)) return *d;
  return static_cast<double>(unsigned_of(v));
}

void write_value(Sink& out, const Value& value) {
  switch (value.type) {
    case ValueType::U8:
    case ValueType::I8:
    case ValueType::Bool:
      out.number(static_cast<std::uint8_t>(unsigned_of(value)));
      break;
    case ValueType::U16:
    case ValueType::I16:
      out.number(static_cast<std::uint16_t>(unsigned_of(value)));
      break;
    case ValueType::U32:
    case ValueType::I32:
      out.number(static_cast<std::uint32_t>(unsigned_of(value)));
      break;
    case ValueType::U64:
    case ValueType::I64:
      out.number(unsigned_of(value));
      break;
    case ValueType::F32:
      out.number(static_cast<float>(real_of(value)));
      break;
    case ValueType::F64:
      out.number(real_of(value));
      break;
    case ValueType::String: {
      const auto* text = value.as_string();
      out.string(text ? *text : std::string_view{});
      break;
    }
    case ValueType::Array: {
      const auto* items = std::get_if<Array>(&value.data);
      // The element type is written once for the whole array, taken from the first item, while
      // each item is then written by its own type; mixed items would make the array unreadable. An
      // empty array is recorded as strings with a count of 0.
      auto element = (items && !items->empty()) ? items->front().type : ValueType::String;
      out.number(static_cast<std::uint32_t>(element));
      out.number<std::uint64_t>(items ? items->size() : 0);
      if (items)
        for (const auto& item : *items) write_value(out, item);
      break;
    }
  }
}

Result<std::uint64_t> source_size(const TensorSource& source) {
  if (const auto* bytes = std::get_if<std::string>(&source.bytes)) return bytes->size();
  std::error_code ec;
  auto size = std::filesystem::file_size(std::get<std::filesystem::path>(source.bytes), ec);
  if (ec) return fail(std::get<std::filesystem::path>(source.bytes).string() + ": " + ec.message());
  return size;
}

// Copies one tensor's bytes; a file that changed size since it was measured
// would shift every later tensor, so it is refused.
Status copy_source(Sink& out, const TensorSource& source, std::uint64_t expected) {
  if (const auto* bytes = std::get_if<std::string>(&source.bytes)) {
    out.bytes(*bytes);
    return {};
  }
  const auto start = out.position();
  const auto& path = std::get<std::filesystem::path>(source.bytes);
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(path.string() + ": cannot open");
  std::array<char, 1 << 16> buffer{};
  // The last read comes up short and sets the end-of-file state, but gcount still tells how many
  // bytes arrived, so the tail is written before the loop ends. An empty file takes one pass with
  // zero bytes.
  while (in) {
    in.read(buffer.data(), buffer.size());
    out.bytes(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  }
  if (!in.eof()) return fail(path.string() + ": read error");
  if (out.position() - start != expected) return fail(path.string() + ": changed while it was being copied");
  return {};
}

}  // namespace

Status write_file(const std::filesystem::path& path, std::vector<KeyValue> metadata,
                  const std::vector<TensorSource>& tensors) {
  std::uint64_t alignment = kDefaultAlignment;
  bool has_alignment = false;
  for (const auto& kv : metadata) {
    if (kv.key != kAlignmentKey) continue;
    has_alignment = true;
    // If the key occurs more than once, the last one decides the layout.
    alignment = unsigned_of(kv.value);
  }
  // Zero must be ruled out first: it has no bits set and would pass the bit test, then divide by
  // zero in pad_to.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return fail("general.alignment must be a power of two");
  if (!has_alignment) metadata.push_back({std::string(kAlignmentKey), Value::u32(kDefaultAlignment)});

  std::vector<std::uint64_t> sizes;
  std::vector<std::uint64_t> offsets;
  std::uint64_t next = 0;
  for (const auto& tensor : tensors) {
    auto size = source_size(tensor);
    if (!size) return std::unexpected(size.error());
    offsets.push_back(next);
    sizes.push_back(*size);
    // Offsets count from the start of the data section. With an alignment of 32, tensors of 10 and
    // 40 bytes get offsets 0 and 32, and the next free one is 96.
    next = align_up(next + *size, alignment);
  }

  auto temporary = path;
  temporary += ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    if (!file) return fail(temporary.string() + ": cannot create");
    Sink out(file);
    out.number(kMagic);
    out.number(kVersion);
    out.number<std::uint64_t>(tensors.size());
    out.number<std::uint64_t>(metadata.size());
    for (const auto& kv : metadata) {
      out.string(kv.key);
      out.number(static_cast<std::uint32_t>(kv.value.type));
      write_value(out, kv.value);
    }
    for (std::size_t i = 0; i < tensors.size(); ++i) {
      out.string(tensors[i].name);
      // Each tensor is described as one dimension of 8-bit integers, so its single extent equals
      // its size in bytes and any content can be carried.
      out.number<std::uint32_t>(1);
      out.number<std::uint64_t>(sizes[i]);
      out.number(static_cast<std::uint32_t>(TensorType::I8));
      out.number(offsets[i]);
    }
    // The data section must start on an aligned position, because the offsets are aligned relative
    // to it; only then are the tensors aligned in the file as well.
    out.pad_to(alignment);
    const auto data_start = out.position();
    for (std::size_t i = 0; i < tensors.size(); ++i) {
      while (out.position() < data_start + offsets[i]) out.number<std::uint8_t>(0);
      if (auto ok = copy_source(out, tensors[i], sizes[i]); !ok) {
        std::filesystem::remove(temporary);
        return ok;
      }
    }
    out.pad_to(alignment);
    file.close();
    // Failed writes leave the stream in its error state, so this one test after the close covers
    // all the writes above, including what was still buffered.
    if (!file) {
      std::filesystem::remove(temporary);
      return fail(temporary.string() + ": write error");
    }
  }
  std::error_code ec;
  std::filesystem::rename(temporary, path, ec);
  if (ec) return fail(path.string() + ": " + ec.message());
  return {};
}

}  // namespace parlavo::gguf
